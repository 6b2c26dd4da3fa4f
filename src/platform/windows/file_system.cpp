#include "platform/file_system.h"

#include <windows.h>

#include "platform/windows/utf16.h"

namespace Zorv::Platform {
namespace {

// The attributes of `path`, or INVALID_FILE_ATTRIBUTES when it names nothing
// that can be examined.
DWORD AttributesOf(const std::string& path) {
  const std::optional<std::wstring> wide = Windows::WidePath(path);
  return wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool IsFilePresent(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateDirectories(const std::string& path) {
  if (!Windows::WidePath(path)) return false;
  // The prefix up to each separator is created in turn when it is not a
  // directory yet; "/" is a separator to the wide calls as "\" is.
  std::string prefix;
  prefix.reserve(path.size());
  for (size_t i = 0; i <= path.size(); ++i) {
    const bool end = i == path.size();
    const char c = end ? '/' : path[i];
    if (c == '/' || c == '\\') {
      if (!prefix.empty() && prefix.back() != '/' && !IsDirectory(prefix)) {
        if (const std::optional<std::wstring> wide = Windows::WidePath(prefix)) {
          ::CreateDirectoryW(wide->c_str(), nullptr);
        }
      }
      if (!end) prefix.push_back('/');
    } else {
      prefix.push_back(c);
    }
  }
  return IsDirectory(prefix);
}

}  // namespace Zorv::Platform
