#include "platform/folder_listing.h"

#include <windows.h>

#include <optional>

#include "platform/windows/utf16.h"

namespace Zorv::Platform {
namespace {

// Folders, devices and reparse points (links, junctions, placeholders of
// cloud files) are never listed: only plain files whose bytes are here.
constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

struct SearchCloser {
  HANDLE search;
  ~SearchCloser() { ::FindClose(search); }
};

}  // namespace

bool ListRegularFiles(const std::string& folder,
                      const std::function<bool(std::string_view name)>& wanted,
                      const std::function<void(std::string_view name)>& visit) {
  std::optional<std::wstring> pattern = Windows::WidePath(folder);
  if (!pattern) return false;
  if (pattern->back() != L'/' && pattern->back() != L'\\') pattern->push_back(L'\\');
  pattern->push_back(L'*');
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A folder with no entries at all (a drive's root) is listed, empty.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  const SearchCloser closer{search};
  do {
    if ((entry.dwFileAttributes & kNotRegular) != 0) continue;
    const std::optional<std::string> name = Windows::Utf8FromWide(entry.cFileName);
    if (!name || !wanted(*name)) continue;
    visit(*name);
  } while (::FindNextFileW(search, &entry));
  return true;
}

}  // namespace Zorv::Platform
