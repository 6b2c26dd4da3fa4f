#include "platform/file_name.h"

namespace Zorv::Platform {

bool IsSpecialFileName(std::string_view name) {
  return IsWindowsSpecialFileName(name);
}

}  // namespace Zorv::Platform
