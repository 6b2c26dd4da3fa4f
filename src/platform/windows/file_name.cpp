/*
 * On Windows, reserved names follow the shared Windows text rules.
 */
#include "platform/file_name.h"

namespace Zorv::Platform {

bool IsReservedFileName(std::string_view name) {
  return IsWindowsReservedFileName(name);
}

}  // namespace Zorv::Platform
