#include "platform/file_system.h"

#include <windows.h>

#include "platform/folder_chain.h"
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
  // A path the wide calls cannot name creates nothing, not even its first folders.
  if (!Windows::WidePath(path)) return false;
  // "/" is a separator to the wide calls as "\" is.
  return CreateFolderChain(path, [](const std::string& folder) {
    if (const std::optional<std::wstring> wide = Windows::WidePath(folder)) {
      ::CreateDirectoryW(wide->c_str(), nullptr);
    }
  });
}

}  // namespace Zorv::Platform
