// The Windows rules of file_name.h: pure text rules, compiled everywhere so
// that they are tested on every system.
#include <array>
#include <string_view>

#include "platform/file_name.h"

namespace Zorv::Platform {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// COM and LPT take a digit, or one of the superscript digits 1-3 in UTF-8.
bool IsPortNumber(std::string_view rest) {
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

bool IsDeviceName(std::string_view stem) {
  constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                        "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kDevices) {
    if (EqualsIgnoringCase(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  return (EqualsIgnoringCase(prefix, "COM") || EqualsIgnoringCase(prefix, "LPT")) &&
         IsPortNumber(stem.substr(3));
}

bool IsForbiddenCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return true;
  constexpr std::string_view kForbidden = "<>:\"|?*";
  return kForbidden.find(c) != std::string_view::npos;
}

}  // namespace

bool IsWindowsReservedFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.back() == '.' || name.back() == ' ') return true;
  for (const char c : name) {
    if (IsForbiddenCharacter(c)) return true;
  }
  // The device is found by the part before the first dot, trailing spaces
  // trimmed: "nul.txt" and "CON .trec" both name the device.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return IsDeviceName(stem);
}

}  // namespace Zorv::Platform
