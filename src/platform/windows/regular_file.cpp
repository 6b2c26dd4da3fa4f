#include "platform/regular_file.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/file_name.h"
#include "platform/windows/utf16.h"

namespace Zorv::Platform {
namespace {

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The last component of a path, after its last "/" or "\".
std::string_view LastComponent(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

RegularFile::RegularFile(const std::string& path) {
  // A device name would open the device itself ("NUL", "COM1.trec"), whatever the folder.
  if (IsWindowsReservedFileName(LastComponent(path))) return;
  const std::optional<std::wstring> wide = Windows::WidePath(path);
  if (!wide) return;
  // Others may go on reading, writing, renaming or deleting the file meanwhile,
  // as they may on POSIX; a folder cannot be opened this way at all.
  const HANDLE file = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<intptr_t>(file);
  // Only a file on a disk is kept: not a pipe, a console or another character device.
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Close();
    return;
  }
  size_ = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
}

void RegularFile::Close() {
  if (handle_ != kClosed) ::CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
  size_ = 0;
}

int64_t RegularFile::ReadAt(uint64_t offset, void* out, size_t length) const {
  // One ReadFile takes at most a DWORD of bytes; a short read is allowed.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), out, want, &got, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

}  // namespace Zorv::Platform
