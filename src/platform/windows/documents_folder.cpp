#include "platform/documents_folder.h"

#include <windows.h>
// windows.h first: the shell header relies on its types.
#include <shlobj.h>

#include <optional>

#include "platform/windows/utf16.h"

namespace Zorv::Platform {

// The shell's personal (documents) folder, current value; the empty string
// when the shell cannot give it or it has no UTF-8 form.
std::string DocumentsFolder() {
  wchar_t path[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return {};
  }
  const std::optional<std::string> utf8 = Windows::Utf8FromWide(path);
  return utf8 ? *utf8 : std::string();
}

}  // namespace Zorv::Platform
