#include "platform/file_name.h"

namespace Zorv::Platform {

// Every name but "/" and NUL is an ordinary file name here.
bool IsReservedFileName(std::string_view) {
  return false;
}

}  // namespace Zorv::Platform
