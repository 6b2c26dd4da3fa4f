#include "platform/replace_file.h"

#include <windows.h>

// The system's header maps this name onto its own A or W function; the one
// defined here is the platform's.
#undef ReplaceFile

#include <algorithm>
#include <optional>

#include "platform/temporary_name.h"
#include "platform/windows/utf16.h"

namespace Zorv::Platform {
namespace {

// One WriteFile takes at most a DWORD of bytes; 1 MiB pieces keep each call short.
constexpr size_t kMaxWriteChunk = size_t{1} << 20;

// Creates a new file that no one else has open. CREATE_NEW fails on any
// existing name, a reparse point included, so nothing is ever written through.
HANDLE CreateTemporary(const std::string& folder, std::wstring& name) {
  for (int i = 0; i < kTemporaryNameTries; ++i) {
    const std::optional<std::wstring> wide = Windows::WidePath(TemporaryFileName(folder));
    if (!wide) return INVALID_HANDLE_VALUE;
    name = *wide;
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

size_t WriteAll(HANDLE file, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size() - written, kMaxWriteChunk));
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data() + written, chunk, &done, nullptr) || done == 0) break;
    written += done;
  }
  return written;
}

ReplaceFileResult Discard(const std::wstring& temporary, ReplaceStep step, size_t written) {
  ::DeleteFileW(temporary.c_str());
  return ReplaceFileResult{step, written};
}

}  // namespace

ReplaceFileResult ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::optional<std::wstring> target = Windows::WidePath(path);
  if (!target) return ReplaceFileResult{ReplaceStep::kCreate, 0};
  std::wstring temporary;
  const HANDLE file = CreateTemporary(FolderPartOf(path, "/\\"), temporary);
  if (file == INVALID_HANDLE_VALUE) return ReplaceFileResult{ReplaceStep::kCreate, 0};

  const size_t written = WriteAll(file, bytes);
  if (written < bytes.size()) {
    ::CloseHandle(file);
    return Discard(temporary, ReplaceStep::kWrite, written);
  }
  if (!::CloseHandle(file)) return Discard(temporary, ReplaceStep::kClose, written);
  // The move replaces the entry at the target, a reparse point itself rather
  // than what it points to; a folder there makes it fail.
  if (!::MoveFileExW(temporary.c_str(), target->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Discard(temporary, ReplaceStep::kMove, written);
  }
  return ReplaceFileResult{ReplaceStep::kNone, written};
}

}  // namespace Zorv::Platform
