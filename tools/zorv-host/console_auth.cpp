/*
 * Implements the console's token-to-cookie login. A token in the page's query string is checked
 * against the secret, and a 303 sets a session cookie named after the port. Later requests are
 * authorized by that cookie when their Sec-Fetch-Site value allows it. Both checks go through
 * Authorized from security.h, so the cookie and the query token get the bearer check's comparison.
 * The answer builders fill a FrontAnswer with status, plain-text body and headers.
 */
#include "zorv-host/console_auth.h"

#include "zorv-host/security.h"

namespace Zorv::Host {

namespace {

// Strips only spaces and tabs, the whitespace a Cookie header puts around its separators; an
// all-blank input becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ConsoleCookieName(uint16_t port) {
  return "zorv-host-" + std::to_string(port);
}

// Scans the parameters after the first '?', split at '&', and returns the first one starting with
// "token=": "/?a=1&token=abc" yields "abc". A bare "token" without '=' does not count, and
// "/?token=" yields an empty string rather than nothing.
std::optional<std::string> QueryToken(std::string_view target) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=")) return PercentDecode(pair.substr(6));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool TokenMatches(std::string_view given, std::string_view token) {
  // The bearer check's own constant-time comparison.
  return Authorized("Bearer " + std::string(given), token);
}

// Splits at ';', trims each pair and compares the trimmed name exactly. The first matching pair
// wins, so a duplicate name later in the header is ignored, and a pair without '=' is skipped.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semicolon = header.find(';');
    const std::string_view pair = Trim(header.substr(0, semicolon));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name)
      return Trim(pair.substr(equals + 1));
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

bool CookieAuthorized(std::string_view cookieHeader, std::string_view fetchSite, uint16_t port,
                      std::string_view token) {
  // An empty value, which is how an absent header arrives, is let through. "same-site",
  // "cross-site" or any other value is refused before the cookie is even looked at.
  if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none") return false;
  const std::optional<std::string_view> value = CookieValue(cookieHeader, ConsoleCookieName(port));
  return value && TokenMatches(*value, token);
}

// The token itself is the cookie value, so CookieAuthorized compares it with the same secret.
// no-store keeps this redirect, whose Set-Cookie carries the token, out of caches.
FrontAnswer Handoff(uint16_t port, const std::string& token) {
  FrontAnswer answer;
  answer.status = 303;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = "See /\n";
  answer.headers.emplace_back("Location", "/");
  answer.headers.emplace_back(
      "Set-Cookie", ConsoleCookieName(port) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

FrontAnswer PageRefusal(uint16_t port, std::string_view reason) {
  FrontAnswer answer;
  answer.status = 401;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::string(reason) +
                "\nOpen the console at the address that zorv-host's scripts/run prints, "
                "http://127.0.0.1:" +
                std::to_string(port) +
                "/?token=<token>, with the token zorv-host printed at start-up (also in "
                "<workspace>/zorv-host.lock).\n";
  return answer;
}

void AddPageHeaders(FrontAnswer& answer) {
  answer.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Referrer-Policy", "no-referrer");
}

}  // namespace Zorv::Host
