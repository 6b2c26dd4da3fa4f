#include "platform/version_resource.h"

#include <windows.h>

// The system's header maps these names onto its A or W functions; the
// functions defined here are the platform's own, and call the A functions.
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo
#undef VerQueryValue

#include <cstring>
#include <optional>

#include "platform/windows/utf16.h"

namespace Zorv::Platform {

// The ANSI calls take the path written in the ANSI code page; a path that
// code page cannot write names no file there, and the calls answer that
// there is no resource rather than read some other file's.

uint32_t GetFileVersionInfoSize(const std::string& path) {
  const std::optional<std::string> ansi = Windows::AnsiPath(path);
  if (!ansi) return 0;
  return ::GetFileVersionInfoSizeA(ansi->c_str(), nullptr);
}

bool GetFileVersionInfo(const std::string& path, uint32_t size, void* buffer) {
  const std::optional<std::string> ansi = Windows::AnsiPath(path);
  if (size == 0 || !ansi) return false;
  // The rest of a larger buffer reads as zeros, as the contract promises.
  std::memset(buffer, 0, size);
  return ::GetFileVersionInfoA(ansi->c_str(), 0, size, buffer) != FALSE;
}

bool VerQueryValue(const void* buffer, uint32_t size, const char* subBlock, const void** value,
                   uint32_t* length) {
  if (buffer == nullptr || size == 0 || subBlock == nullptr || std::strcmp(subBlock, "\\") != 0) {
    return false;
  }
  void* found = nullptr;
  UINT foundLength = 0;
  if (!::VerQueryValueA(buffer, subBlock, &found, &foundLength) || found == nullptr) return false;
  // The value must lie wholly inside the caller's buffer.
  const auto* begin = static_cast<const unsigned char*>(buffer);
  const auto* at = static_cast<const unsigned char*>(found);
  if (at < begin || at > begin + size || foundLength > static_cast<size_t>(begin + size - at)) {
    return false;
  }
  *value = found;
  *length = foundLength;
  return true;
}

}  // namespace Zorv::Platform
