/*
 * Cuts a download address at its first "?" or "#", takes what follows the last "/", and hands that
 * out only when it passes the plain-name checks.
 */
#include "replays/store/download_file_name.h"

#include "platform/file_name.h"

namespace Zorv::Client::Replays {

std::optional<std::string_view> ExtractDownloadFileName(std::string_view url) {
  // With no "?" or "#", pathEnd stays npos and the substr below takes the whole address.
  const size_t pathEnd = url.find_first_of("?#");
  if (pathEnd != std::string_view::npos &&
      url.find_first_of("\n\r", pathEnd) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view path = url.substr(0, pathEnd);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
  return path.substr(slash + 1);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Cast to unsigned so UTF-8 bytes of 0x80 and above are not read as negative and refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return !Platform::IsReservedFileName(name);
}

std::optional<std::string_view> DownloadFileName(std::string_view url) {
  const std::optional<std::string_view> name = ExtractDownloadFileName(url);
  if (!name || !IsPlainFileName(*name)) return std::nullopt;
  return name;
}

}  // namespace Zorv::Client::Replays
