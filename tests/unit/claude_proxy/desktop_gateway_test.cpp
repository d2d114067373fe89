// The Claude Desktop gateway's runtime, its own breakers, health and reset.
#include "claude_proxy/desktop_gateway.h"

#include <gtest/gtest.h>

#include "claude_proxy/breaker.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude_proxy {
namespace {

using foundation::Json;

ProxyTarget target(std::string base, std::string key) {
  return ProxyTarget{std::move(base), std::move(key), "m", UpstreamMode::kAnthropic};
}

class DesktopGateway : public ::testing::Test {
 protected:
  DesktopGateway() {
    foundation::reset_data_dir_for_tests();
    install_gateway_runtime(std::nullopt);
    reset_breakers();
  }
  ~DesktopGateway() override { install_gateway_runtime(std::nullopt); }
  testing::TempHome home_;
};

TEST_F(DesktopGateway, HealthWithoutRuntime) {
  const Json h = get_claude_desktop_gateway_health();
  EXPECT_EQ(h["configured"], false);
  EXPECT_EQ(h["health"], Json::array());
  EXPECT_EQ(h["failoverCount"], 0);
  EXPECT_EQ(h["port"], claude_proxy_port());
  EXPECT_EQ(h["running"], proxy_is_running());
}

TEST_F(DesktopGateway, MaskedKeysGiveAwayLittleOfShortKeys) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case table[] = {
      {"", ""},
      {"k", "****"},
      {"0123456789", "****"},
      {"0123456789a", "****789a"},
      {"0123456789abcdefghijklm", "****jklm"},
      {"0123456789abcdefghijklmn", "012345****klmn"},
      {"密钥密钥密钥密钥密钥密钥密钥密钥密钥密钥甲乙丙丁", "密钥密钥密钥****甲乙丙丁"},
      {"密钥密钥密钥密钥密钥甲乙丙丁", "****甲乙丙丁"},
  };
  for (const auto& c : table) EXPECT_EQ(mask_gateway_api_key(c.key), c.shown) << c.key;
}

TEST_F(DesktopGateway, OwnBreakersOpenApartFromTheProxysAndReset) {
  std::uint64_t now_ms = 1'000'000'000;
  foundation::ScopedClock clock([&] { return now_ms; });
  const ProxyTarget primary = target("https://p.example/", "sk-0123456789abcdefghijklmn");
  const ProxyTarget twin = target("https://p.example", "sk-0123456789abcdefghijklmn");
  install_gateway_runtime(ClaudeDesktopGatewayRuntime{"tok", primary, {twin}});
  auto& table = gateway_breakers();
  const std::string key = breaker_key(primary);
  EXPECT_EQ(breaker_key(twin), key) << "trailing slashes do not count";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(table.admit(key, breaker_now()));
    table.record_failure(key, "上游返回 503：busy");
  }
  table.count_failover();
  EXPECT_FALSE(table.admit(key, breaker_now())) << "open";
  now_ms += 59'000;
  EXPECT_FALSE(table.admit(key, breaker_now())) << "within 59 s";
  now_ms += 1'000;
  EXPECT_TRUE(table.admit(key, breaker_now())) << "one trial at 60 s";
  EXPECT_FALSE(table.admit(key, breaker_now())) << "only one";
  EXPECT_FALSE(breaker_entry(key).has_value()) << "the proxy's breakers are untouched";

  const Json h = get_claude_desktop_gateway_health();
  EXPECT_EQ(h["configured"], true);
  EXPECT_EQ(h["failoverCount"], 1);
  ASSERT_EQ(h["health"].size(), 2u);
  const Json& row = h["health"][0];
  EXPECT_EQ(row["role"], "primary");
  EXPECT_EQ(row["baseUrl"], "https://p.example/");
  EXPECT_EQ(row["apiKey"], "sk-012****klmn");
  EXPECT_EQ(row["apiFormat"], "anthropic");
  EXPECT_EQ(row["state"], "half_open");
  EXPECT_EQ(row["consecutiveFailures"], 3);
  EXPECT_EQ(row["totalFailures"], 3);
  EXPECT_EQ(row["lastError"], "上游返回 503：busy");
  EXPECT_EQ(row["lastErrorTs"], 1'000'000);
  EXPECT_TRUE(row["lastSuccessTs"].is_null());
  EXPECT_EQ(h["health"][1]["role"], "failover");
  EXPECT_EQ(h["health"][1]["totalFailures"], 3) << "one breaker for both";

  foundation::init_logging();
  claude_desktop_gateway_reset_breaker();
  const Json after = get_claude_desktop_gateway_health();
  EXPECT_EQ(after["failoverCount"], 0);
  EXPECT_EQ(after["health"][0]["state"], "closed");
  EXPECT_EQ(after["health"][0]["totalRequests"], 0);
  EXPECT_NE(testing::read_file(foundation::log_path())
                .find("[INFO] [claude-desktop-gateway] 熔断器与健康统计已手动重置"),
            std::string::npos);
  EXPECT_EQ(current_gateway_runtime()->token, "tok") << "the reset keeps the runtime";

  table.record_failure(key, "x");
  install_gateway_runtime(current_gateway_runtime());
  EXPECT_FALSE(table.entry(key).has_value()) << "every install empties the table";
  install_gateway_runtime(std::nullopt);
  EXPECT_EQ(get_claude_desktop_gateway_health()["configured"], false);
}

}  // namespace
}  // namespace lumenhold::claude_proxy
