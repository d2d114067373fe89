#include "net/loopback_guard.h"

#include <gtest/gtest.h>

namespace lumenhold::net {
namespace {

using Opt = std::optional<std::string_view>;

TEST(LoopbackGuardTest, HostAndOriginRules) {
  const LoopbackGuard page("127.0.0.1", 8080, OriginRule::kOwnOrigin);
  const LoopbackGuard direct("127.0.0.1", 8080, OriginRule::kNone);
  struct Case {
    const char* what;
    Opt host, origin;
    bool page_ok, direct_ok;
  } cases[] = {
      {"own address", "127.0.0.1:8080", std::nullopt, true, true},
      {"localhost, any case", "LocalHost:8080", std::nullopt, true, true},
      {"no Host", std::nullopt, std::nullopt, false, false},
      {"other port", "127.0.0.1:8081", std::nullopt, false, false},
      {"no port", "127.0.0.1", std::nullopt, false, false},
      {"foreign name", "evil.example:8080", std::nullopt, false, false},
      {"suffix trick", "127.0.0.1:8080.evil.example", std::nullopt, false, false},
      {"served origin", "127.0.0.1:8080", "http://127.0.0.1:8080", true, false},
      {"localhost origin", "127.0.0.1:8080", "http://localhost:8080", true, false},
      {"https origin", "127.0.0.1:8080", "https://127.0.0.1:8080", false, false},
      {"foreign origin", "127.0.0.1:8080", "http://evil.example", false, false},
      {"null origin", "127.0.0.1:8080", "null", false, false},
      {"origin of another port", "127.0.0.1:8080", "http://127.0.0.1:1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page.caller_allowed(c.host, c.origin), c.page_ok);
    EXPECT_EQ(direct.caller_allowed(c.host, c.origin), c.direct_ok);
  }
  EXPECT_EQ(page.origin(), "http://127.0.0.1:8080");
}

TEST(LoopbackGuardTest, SecretsAndBearerCredentials) {
  EXPECT_TRUE(secret_matches("token-1", "token-1"));
  EXPECT_FALSE(secret_matches("token-2", "token-1"));
  EXPECT_FALSE(secret_matches("token", "token-1"));
  EXPECT_FALSE(secret_matches("", ""));
  struct Case {
    Opt value;
    Opt credentials;
  } cases[] = {
      {"Bearer abc", "abc"},       {"bearer abc", "abc"},        {"BEARER a b", "a b"},
      {"Bearer ", std::nullopt},   {"Bearer   ", std::nullopt},  {"Basic abc", std::nullopt},
      {"Bearerabc", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_credentials(c.value), c.credentials);
}

}  // namespace
}  // namespace lumenhold::net
