// The console page's way in: the token, given once in the page's address
// (GET /?token=<token>), is traded for a session cookie, and a request that
// carries that cookie counts as one with the bearer token.
//
//   if (auto token = QueryToken(request.target))  // "/?token=..."
//     answer = TokenMatches(*token, secret) ? Handoff(port, secret) : refusal;
//   bool ok = CookieAuthorized(request.Header("Cookie"),
//                              request.Header("Sec-Fetch-Site"), port, secret);
//
// Promises:
// - The cookie is HttpOnly (no script reads it), SameSite=Strict (no other
//   site's page sends it) and Path=/, and named after the port, so two hosts
//   on one machine keep their own.
// - The cookie counts only on a request that a browser marks same-origin or
//   user-initiated (Sec-Fetch-Site absent, "same-origin" or "none"): a page of
//   another port of 127.0.0.1 is the same site, and its requests would carry
//   the cookie otherwise.
// - Values are compared in constant time, as the bearer token is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv-host/front_request.h"

namespace Zorv::Host {

// The only sources the page's answers allow: its own scripts, styles and calls.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

std::string ConsoleCookieName(uint16_t port);
// The value of the query's "token" parameter (percent-decoded); nothing when
// the target has none.
std::optional<std::string> QueryToken(std::string_view target);
bool TokenMatches(std::string_view given, std::string_view token);
// The value of cookie `name` in a Cookie header; nothing when absent.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name);
bool CookieAuthorized(std::string_view cookieHeader, std::string_view fetchSite, uint16_t port,
                      std::string_view token);

// 303 to "/" setting the session cookie (no page headers: AddPageHeaders).
FrontAnswer Handoff(uint16_t port, const std::string& token);
// 401 in plain text: how to open the page.
FrontAnswer PageRefusal(uint16_t port, std::string_view reason);
// Content-Security-Policy, X-Content-Type-Options and Referrer-Policy.
void AddPageHeaders(FrontAnswer& answer);

}  // namespace Zorv::Host
