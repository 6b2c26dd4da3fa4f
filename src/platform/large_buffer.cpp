/*
 * Reserves room to append more bytes, at least doubling the capacity through ReserveLarge so
 * repeated appends rarely reallocate.
 */
#include "platform/large_buffer.h"

#include <algorithm>

namespace Zorv::Platform {

void ReserveToAppend(std::string& buffer, size_t more) {
  const size_t needed = buffer.size() + more;
  if (needed <= buffer.capacity()) return;
  ReserveLarge(buffer, std::max(needed, buffer.capacity() * 2));
}

}  // namespace Zorv::Platform
