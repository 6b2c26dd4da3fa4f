// The HTTP front's request guards and its event fan-out, apart from a server.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "zorv-host/security.h"

namespace Zorv::Host {
namespace {

TEST(FrontGuardsTest, HostAndOriginMustNameThisServerOnLoopback) {
  struct Case {
    const char* value;
    bool host;
    bool origin;
  };
  const Case cases[] = {
      {"127.0.0.1:8123", true, false},
      {"localhost:8123", true, false},
      {"[::1]:8123", true, false},
      {"http://127.0.0.1:8123", false, true},
      {"http://localhost:8123", false, true},
      {"127.0.0.1:81234", false, false},
      {"127.0.0.1:812", false, false},
      {"127.0.0.1", false, false},
      {"localhost.evil.example:8123", false, false},
      {"evil.example:8123", false, false},
      {"http://evil.example:8123", false, false},
      {"https://127.0.0.1:8123", false, false},
      {"null", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowedHost(c.value, 8123), c.host) << c.value;
    EXPECT_EQ(AllowedOrigin(c.value, 8123), c.origin) << c.value;
  }
  EXPECT_FALSE(AllowedHost("", 8123));
  EXPECT_TRUE(AllowedOrigin("", 8123));  // not a browser
}

TEST(FrontGuardsTest, TheTokenComesAsBearerOrAsBasicPassword) {
  // MakeToken gives 32 lowercase hex characters, and two calls here give different tokens.
  const std::string token = MakeToken();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(MakeToken(), token);
  struct Case {
    std::string authorization;
    bool accepted;
  };
  const Case cases[] = {
      {"Bearer " + token, true},
      {"bearer " + token, true},
      {"Bearer " + token.substr(1), false},
      {"Bearer " + token + "0", false},
      {"Bearer ", false},
      {token, false},
      {"Basic dXNlcjpzZWNyZXQ=", false},  // user:secret
      {"", false},
  };
  // The scheme word passes in either case, as "bearer" shows, but the token must match exactly.
  // One character short or one too many is refused, and so is a bare token with no scheme.
  for (const Case& c : cases)
    EXPECT_EQ(Authorized(c.authorization, token), c.accepted) << c.authorization;
  // "user:abc" and ":abc" in base64; the user name is free.
  EXPECT_TRUE(Authorized("Basic dXNlcjphYmM=", "abc"));
  EXPECT_TRUE(Authorized("Basic OmFiYw==", "abc"));
  // A Basic payload is refused when the token differs, and text that is not base64 is refused as
  // well.
  EXPECT_FALSE(Authorized("Basic dXNlcjphYmM", "abd"));
  EXPECT_FALSE(Authorized("Basic !!!!", "abc"));
  EXPECT_FALSE(Authorized("Bearer ", ""));  // an empty token never matches
}

}  // namespace
}  // namespace Zorv::Host
