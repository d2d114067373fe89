// The Claude Desktop gateway's runtime, its own breakers, health and reset.
#include "claude_proxy/desktop_gateway.h"

#include <gtest/gtest.h>

#include "claude_proxy/breaker.h"
#include "claude_proxy/proxy_server.h"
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

// Each case has a proxy of its own (never started), so its gateway starts
// empty.
class DesktopGateway : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the temporary home already stands when the data
  // directory is reset.
  DesktopGateway() { foundation::reset_data_dir_for_tests(); }
  testing::TempHome home_;
  ProxyServer proxy_;
  // Refers into proxy_, so it has to be declared after it.
  ClaudeDesktopGateway& gateway_ = proxy_.gateway();
};

TEST_F(DesktopGateway, HealthWithoutRuntime) {
  // Nothing was installed and the proxy never started, yet the report is complete: empty rows,
  // zero counts and the port it would use.
  const Json h = get_claude_desktop_gateway_health(proxy_);
  EXPECT_EQ(h["configured"], false);
  EXPECT_EQ(h["health"], Json::array());
  EXPECT_EQ(h["failoverCount"], 0);
  EXPECT_EQ(h["port"], claude_proxy_port());
  EXPECT_EQ(h["running"], false);
}

TEST_F(DesktopGateway, MaskedKeysGiveAwayLittleOfShortKeys) {
  struct Case {
    std::string key;
    std::string shown;
  };
  // The cases sit on the limits. Up to 10 characters nothing is shown, from 11 to 23 the last
  // four, and from 24 also the first six. Length is counted in characters, not bytes: the last key
  // has 14 characters but 42 UTF-8 bytes, and still hides its start.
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

TEST_F(DesktopGateway, BuildsTheRuntimeOfAGatewayProfileOnly) {
  GatewayProfile active;
  active.base_url = "https://a.example/";
  active.api_key = "ka";
  active.api_format = " anthropic\t";
  active.model_id = " m ";
  active.sonnet_model = "s";
  GatewayProfile chat = active;
  // Differs from the accepted spelling by its capital alone, and so ends up in OpenAI chat mode
  // instead of being refused.
  chat.api_format = "Anthropic";
  chat.base_url = "https://c.example";
  GatewayProfile other = chat;
  other.api_format = "openai_chat";

  // The failovers must come out in the order given, because the order of the profiles is all that
  // ties a target to its profile.
  auto built = build_gateway_runtime(active, "lhd-t", {chat, other});
  ASSERT_TRUE(built.ok()) << built.error();
  const ClaudeDesktopGatewayRuntime& r = built.value();
  EXPECT_EQ(r.token, "lhd-t");
  EXPECT_EQ(r.primary, (ProxyTarget{"https://a.example/", "ka", " m ", UpstreamMode::kAnthropic}))
      << "stored texts kept; the format trimmed";
  ASSERT_EQ(r.failovers.size(), 2u);
  EXPECT_EQ(r.failovers[0].mode, UpstreamMode::kOpenAiChat) << "case counts";
  EXPECT_EQ(r.failovers[0].base_url, "https://c.example");
  EXPECT_EQ(r.failovers[1].mode, UpstreamMode::kOpenAiChat);
  EXPECT_EQ(r.profile, active);
  EXPECT_EQ(r.failover_profiles, (std::vector<GatewayProfile>{chat, other}));

  // Installed first so that the refused build below has a runtime it could have disturbed.
  gateway_.install(r);
  GatewayProfile direct = active;
  direct.gateway_mode = false;
  auto refused = build_gateway_runtime(direct, "lhd-t", {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "只有 Gateway 配置可以创建 Claude Desktop 本地运行态");
  EXPECT_EQ(gateway_.runtime(), r) << "a refused build leaves the runtime installed";
}

TEST_F(DesktopGateway, OwnBreakersOpenApartFromTheProxysAndReset) {
  // The clock reads this variable by reference, so adding to it moves time on. The start equals
  // 1,000,000 seconds, the value lastErrorTs shows later.
  std::uint64_t now_ms = 1'000'000'000;
  foundation::ScopedClock clock([&] { return now_ms; });
  const ProxyTarget primary = target("https://p.example/", "sk-0123456789abcdefghijklmn");
  // Differs from the primary by the trailing slash alone, so both targets share one breaker and
  // the failures of one count for the other.
  const ProxyTarget twin = target("https://p.example", "sk-0123456789abcdefghijklmn");
  ClaudeDesktopGatewayRuntime runtime;
  runtime.token = "tok";
  runtime.primary = primary;
  runtime.failovers = {twin};
  gateway_.install(runtime);
  // This reference is used across later installs, which empty the table but do not replace it.
  auto& table = gateway_.breakers();
  const std::string key = breaker_key(primary);
  EXPECT_EQ(breaker_key(twin), key) << "trailing slashes do not count";
  // Three failures in a row open the breaker, each admitted first as a real request would be.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(table.admit(key, breaker_now()));
    table.record_failure(key, "上游返回 503：busy");
  }
  table.count_failover();
  EXPECT_FALSE(table.admit(key, breaker_now())) << "open";
  now_ms += 59'000;
  EXPECT_FALSE(table.admit(key, breaker_now())) << "within 59 s";
  now_ms += 1'000;
  // At 60 seconds the breaker lets one request through as a trial. Its outcome is not recorded
  // here, so the next is refused and the health row below reads half_open with its 3 failures
  // unchanged.
  EXPECT_TRUE(table.admit(key, breaker_now())) << "one trial at 60 s";
  EXPECT_FALSE(table.admit(key, breaker_now())) << "only one";
  EXPECT_FALSE(proxy_.upstreams().breakers().entry(key).has_value())
      << "the proxy's breakers are untouched";

  const Json h = get_claude_desktop_gateway_health(proxy_);
  EXPECT_EQ(h["configured"], true);
  EXPECT_EQ(h["failoverCount"], 1);
  ProxyServer other;
  const Json elsewhere = get_claude_desktop_gateway_health(other);
  EXPECT_EQ(elsewhere["configured"], false) << "another proxy's gateway is its own";
  EXPECT_EQ(elsewhere["failoverCount"], 0);
  // One row for each target, the primary first, even though both rows read the same breaker.
  ASSERT_EQ(h["health"].size(), 2u);
  const Json& row = h["health"][0];
  EXPECT_EQ(row["role"], "primary");
  EXPECT_EQ(row["baseUrl"], "https://p.example/");
  // The key has 27 characters, enough to show six at the start and four at the end.
  EXPECT_EQ(row["apiKey"], "sk-012****klmn");
  EXPECT_EQ(row["apiFormat"], "anthropic");
  EXPECT_EQ(row["state"], "half_open");
  EXPECT_EQ(row["consecutiveFailures"], 3);
  EXPECT_EQ(row["totalFailures"], 3);
  EXPECT_EQ(row["lastError"], "上游返回 503：busy");
  // Timestamps are reported in seconds: 1,000,000,000 ms becomes 1,000,000. It is the time of the
  // failures, not of the later clock steps.
  EXPECT_EQ(row["lastErrorTs"], 1'000'000);
  EXPECT_TRUE(row["lastSuccessTs"].is_null());
  EXPECT_EQ(h["health"][1]["role"], "failover");
  EXPECT_EQ(h["health"][1]["totalFailures"], 3) << "one breaker for both";

  // Logging has to be running before the reset, or the line sought in the log file would not be
  // there.
  foundation::init_logging();
  claude_desktop_gateway_reset_breaker(proxy_);
  const Json after = get_claude_desktop_gateway_health(proxy_);
  EXPECT_EQ(after["failoverCount"], 0);
  EXPECT_EQ(after["health"][0]["state"], "closed");
  EXPECT_EQ(after["health"][0]["totalRequests"], 0);
  EXPECT_NE(testing::read_file(foundation::log_path())
                .find("[INFO] [claude-desktop-gateway] 熔断器与健康统计已手动重置"),
            std::string::npos);
  EXPECT_EQ(gateway_.runtime()->token, "tok") << "the reset keeps the runtime";

  // Puts an entry back after the reset, so that its absence below is the work of the install, here
  // of the very same runtime.
  table.record_failure(key, "x");
  gateway_.install(gateway_.runtime());
  EXPECT_FALSE(table.entry(key).has_value()) << "every install empties the table";
  // Installing nothing removes the runtime, and health reports the gateway as not configured
  // again.
  gateway_.install(std::nullopt);
  EXPECT_EQ(get_claude_desktop_gateway_health(proxy_)["configured"], false);
}

}  // namespace
}  // namespace lumenhold::claude_proxy
