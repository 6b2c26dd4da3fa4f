/*
 * Provides the request's header lookups, the answer's move, ownership of its file descriptor, and
 * percent-decoding. Header names are matched in order and without regard to ASCII case, so the
 * first match wins. A FrontAnswer owns its fd: move assignment closes its own descriptor before
 * taking the other's and leaves the source at -1. The destructor closes whatever remains, so each
 * descriptor is closed by one owner.
 */
#include "zorv-host/front_request.h"

#include <unistd.h>

namespace Zorv::Host {

namespace {

// Only A–Z are folded (adding 32 gives the lowercase letter); every other byte must match exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view FrontRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameNoCase(key, name)) return value;
  return {};
}

bool FrontRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers)
    if (SameNoCase(header.first, name)) return true;
  return false;
}

FrontAnswer& FrontAnswer::operator=(FrontAnswer&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) ::close(fd);
  status = other.status;
  kind = other.kind;
  contentType = std::move(other.contentType);
  body = std::move(other.body);
  headers = std::move(other.headers);
  // Leaving -1 in the source stops its destructor from closing the descriptor now owned here.
  fd = std::exchange(other.fd, -1);
  offset = other.offset;
  length = other.length;
  stream = std::move(other.stream);
  close = other.close;
  return *this;
}

FrontAnswer::~FrontAnswer() {
  if (fd >= 0) ::close(fd);
}

// For example, "a%2Fb" becomes "a/b", while "%zz" is copied as it is because HexDigit returns -1.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace Zorv::Host
