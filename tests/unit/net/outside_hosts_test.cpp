#include "net/outside_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "foundation/url.h"
#include "net/http_status.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::net {
namespace {

using testing::ScopedEnv;

TEST(OutsideHosts, DefaultsAreHttpsAndNamesAreDistinct) {
  testing::TempHome home;
  std::set<std::string> names;
  for (const auto& row : outside_host_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(std::string(row.default_url).rfind("https://", 0), 0u) << row.name;
    ::unsetenv(("LUMENHOLD_" + std::string(row.name) + "_URL").c_str());
    EXPECT_EQ(outside_host_url(row.host), row.default_url);
  }
}

TEST(OutsideHosts, EnvironmentOverridesOneRow) {
  testing::TempHome home;
  ScopedEnv raw("LUMENHOLD_GITHUB_RAW_URL", " http://127.0.0.1:4567/ ");
  ScopedEnv blank("LUMENHOLD_GITHUB_API_URL", "   ");
  EXPECT_EQ(outside_host_url(OutsideHost::kGithubRaw), "http://127.0.0.1:4567");
  EXPECT_EQ(outside_host_url(OutsideHost::kGithubApi), "https://api.github.com");
  EXPECT_TRUE(
      is_outside_host_origin("http://127.0.0.1:4567/o/r/main/SKILL.md", OutsideHost::kGithubRaw));
  EXPECT_FALSE(is_outside_host_origin("http://127.0.0.1:4568/x", OutsideHost::kGithubRaw));
  EXPECT_FALSE(is_outside_host_origin("http://127.0.0.1:4567.evil/x", OutsideHost::kGithubRaw));
}

TEST(OutsideHosts, AllowedUrls) {
  testing::TempHome home;
  ScopedEnv raw("LUMENHOLD_GITHUB_RAW_URL", "http://127.0.0.1:4567");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/SKILL.md", true},
      {"HTTPS://Example.com/x", true},
      {"http://127.0.0.1:4567/o/r/b/SKILL.md", true},
      {"http://127.0.0.1:4568/o/r/b/SKILL.md", false},
      {"http://example.com/SKILL.md", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"gopher://example.com/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_outside_url(c.url), c.allowed) << c.url;
}

TEST(HttpStatusText, NamedAndUnknown) {
  EXPECT_EQ(http_status_text(403), "403 Forbidden");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(PercentEncode, KeepsOnlyUnreserved) {
  EXPECT_EQ(foundation::percent_encode("c#"), "c%23");
  EXPECT_EQ(foundation::percent_encode("a&b=c%d"), "a%26b%3Dc%25d");
  EXPECT_EQ(foundation::percent_encode("SKILL.md-_~"), "SKILL.md-_~");
  EXPECT_EQ(foundation::percent_encode("技"), "%E6%8A%80");
  EXPECT_EQ(foundation::percent_encode("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(foundation::percent_decode_text("a%2Fb%20c%zz%4"), "a/b c%zz%4");
}

}  // namespace
}  // namespace lumenhold::net
