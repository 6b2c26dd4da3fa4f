/*
 * Converts between UTF-8 and UTF-16 with the system's code-page calls, refusing invalid input
 * through the strict flags. Each conversion first asks for the needed length, then converts into a
 * buffer of exactly that size. WidePath and AnsiPath build on WideFromUtf8 for file names,
 * AnsiPath going on through the ANSI code page.
 */
#include "platform/windows/utf16.h"

#include <windows.h>

#include <climits>

namespace Zorv::Platform::Windows {

std::optional<std::wstring> WideFromUtf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  // The system calls take an int length, so longer texts cannot be passed.
  if (text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  // A zero count means the call failed, as it does on an invalid sequence.
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                            needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string narrow(static_cast<size_t>(needed), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(),
                            needed, nullptr, nullptr) != needed) {
    return std::nullopt;
  }
  return narrow;
}

std::optional<std::wstring> WidePath(const std::string& path) {
  // WideFromUtf8 would accept an empty text and a NUL, so WidePath refuses them itself.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  return WideFromUtf8(path);
}

std::optional<std::string> AnsiPath(const std::string& path) {
  const std::optional<std::wstring> wide = WidePath(path);
  if (!wide) return std::nullopt;
  // A UTF-8 code page writes every name as the plug-in already holds it.
  if (::GetACP() == CP_UTF8) return path;
  const int length = static_cast<int>(wide->size());
  BOOL defaulted = FALSE;
  const int needed = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), length,
                                           nullptr, 0, nullptr, &defaulted);
  // defaulted is set when some character had no form in the code page and the default character
  // stood in for it, so the name would differ.
  if (needed <= 0 || defaulted) return std::nullopt;
  std::string ansi(static_cast<size_t>(needed), '\0');
  if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), length, ansi.data(),
                            needed, nullptr, &defaulted) != needed ||
      defaulted) {
    return std::nullopt;
  }
  return ansi;
}

}  // namespace Zorv::Platform::Windows
