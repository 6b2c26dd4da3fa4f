/*
 * Implements the shared-library calls with the Windows loader: UTF-8 paths are converted to UTF-16
 * for the wide calls, the handle is the HMODULE, and a failed load is described by the system's
 * message for its error code.
 */
#include "host/system/shared_library.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <optional>

namespace Zorv::Host {
namespace {

std::string LastErrorText() {
  // Read first, because the calls below may overwrite the thread's last error.
  const DWORD code = ::GetLastError();
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) {
    message.assign(text, length);
    // Trailing line breaks, spaces and full stops are cut so the number can follow in parentheses;
    // with no message the text is just "error" and the number.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  if (text) ::LocalFree(text);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  return message.empty() ? std::string(number) : message + " (" + number + ")";
}

// The path is UTF-8: the wide calls take it whatever the process's code page.
std::optional<std::wstring> WidePath(const std::string& path) {
  // MultiByteToWideChar takes an int length, so longer paths are refused before the cast.
  if (path.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int wideLength = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                               static_cast<int>(path.size()), nullptr, 0);
  // An empty path, invalid UTF-8 (MB_ERR_INVALID_CHARS makes the count 0) or an embedded NUL,
  // which would cut the wide string short, all fail.
  if (path.empty() || wideLength <= 0 || path.find('\0') != std::string::npos) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), wideLength);
  return wide;
}

}  // namespace

void* OpenSharedLibrary(const std::string& path, std::string& error) {
  const std::optional<std::wstring> wide = WidePath(path);
  if (!wide) {
    error = "the path is not valid UTF-8 text";
    return nullptr;
  }
  HMODULE library = ::LoadLibraryW(wide->c_str());
  if (!library) error = LastErrorText();
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) {
  if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

bool IsSharedLibraryLoaded(const std::string& path) {
  const std::optional<std::wstring> wide = WidePath(path);
  // GetModuleHandleW adds no reference, so nothing is closed here.
  return wide && ::GetModuleHandleW(wide->c_str()) != nullptr;
}

}  // namespace Zorv::Host
