#include "platform/large_buffer.h"

namespace Zorv::Platform {

// The heap gives no huge-page advice here; large buffers are reserved as any other.
void ReserveLarge(std::string& buffer, size_t size) {
  if (size > buffer.capacity()) buffer.reserve(size);
}

}  // namespace Zorv::Platform
