// Conversions between the UTF-8 texts of the plug-in and the UTF-16 texts of
// the Windows wide-character calls. Invalid input is refused, never converted
// into some other text: a broken path must name no file rather than another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Zorv::Platform::Windows {

// No value for invalid UTF-8.
std::optional<std::wstring> WideFromUtf8(std::string_view text);

// No value for invalid UTF-16 (an unpaired surrogate).
std::optional<std::string> Utf8FromWide(std::wstring_view text);

// A path for the wide calls: no value when the path is empty, holds a NUL
// (the system would end it there, naming another file) or is not UTF-8.
std::optional<std::wstring> WidePath(const std::string& path);

// A path for the ANSI calls: the same name written in the process's ANSI code
// page. No value when the path is no WidePath or holds a character that code
// page cannot write: a replacement or a best-fit character would name some
// other file.
std::optional<std::string> AnsiPath(const std::string& path);

}  // namespace Zorv::Platform::Windows
