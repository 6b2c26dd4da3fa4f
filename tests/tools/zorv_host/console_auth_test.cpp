// The console's way in, apart from a server: the token in the page's
// address, the session cookie and when it counts.
#include "zorv-host/console_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Zorv::Host {
namespace {

TEST(ConsoleAuthTest, TheTokenIsTheQueryParameterOfThatName) {
  struct Case {
    const char* target;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"/?token=abc", "abc"},         {"/?x=1&token=a%62c&y=2", "abc"}, {"/?token=", ""},
      {"/?xtoken=abc", std::nullopt}, {"/?tokens=abc", std::nullopt},   {"/", std::nullopt},
      {"/token=abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryToken(c.target), c.token) << c.target;
}

TEST(ConsoleAuthTest, TheCookieCountsWithItsNameAndValueOnSameOriginRequestsOnly) {
  const std::string token = "0123456789abcdef";
  struct Case {
    std::string cookie;
    const char* fetchSite;
    bool accepted;
  };
  const Case cases[] = {
      {"zorv-host-8123=" + token, "", true},
      {"a=1; zorv-host-8123=" + token + "; b=2", "same-origin", true},
      {"zorv-host-8123 = " + token, "none", true},
      {"zorv-host-8123=" + token, "same-site", false},  // another port of 127.0.0.1
      {"zorv-host-8123=" + token, "cross-site", false},
      {"zorv-host-8124=" + token, "", false},  // another host's cookie
      {"xzorv-host-8123=" + token, "", false},
      {"zorv-host-8123=" + token + "0", "", false},
      {"zorv-host-8123=" + token.substr(1), "", false},
      {"zorv-host-8123=", "", false},
      {"zorv-host-8123", "", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CookieAuthorized(c.cookie, c.fetchSite, 8123, token), c.accepted)
        << c.cookie << " / " << c.fetchSite;
  EXPECT_FALSE(CookieAuthorized("zorv-host-8123=", "", 8123, ""));  // no token, no session
}

}  // namespace
}  // namespace Zorv::Host
