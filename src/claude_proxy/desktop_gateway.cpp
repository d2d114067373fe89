#include "claude_proxy/desktop_gateway.h"

#include <mutex>

#include "claude_proxy/breaker.h"
#include "claude_proxy/health.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

namespace {

struct RuntimeSlot {
  std::mutex lock;
  std::optional<ClaudeDesktopGatewayRuntime> runtime;
};

RuntimeSlot& slot() {
  static RuntimeSlot s;
  return s;
}

}  // namespace

ProxyTarget gateway_target_for_profile(const GatewayProfile& profile) {
  const bool anthropic = foundation::trim(profile.api_format) == "anthropic";
  return ProxyTarget{profile.base_url, profile.api_key, profile.model_id,
                     anthropic ? UpstreamMode::kAnthropic : UpstreamMode::kOpenAiChat};
}

Result<ClaudeDesktopGatewayRuntime> build_gateway_runtime(
    GatewayProfile profile, std::string token, std::vector<GatewayProfile> failover_profiles) {
  if (!profile.gateway_mode) return Err("只有 Gateway 配置可以创建 Claude Desktop 本地运行态");
  ClaudeDesktopGatewayRuntime runtime;
  runtime.token = std::move(token);
  runtime.primary = gateway_target_for_profile(profile);
  for (const auto& p : failover_profiles)
    runtime.failovers.push_back(gateway_target_for_profile(p));
  runtime.profile = std::move(profile);
  runtime.failover_profiles = std::move(failover_profiles);
  return runtime;
}

void install_gateway_runtime(std::optional<ClaudeDesktopGatewayRuntime> runtime) {
  {
    std::lock_guard lock(slot().lock);
    slot().runtime = std::move(runtime);
  }
  reset_gateway_breakers();
}

std::optional<ClaudeDesktopGatewayRuntime> current_gateway_runtime() {
  std::lock_guard lock(slot().lock);
  return slot().runtime;
}

BreakerTable& gateway_breakers() {
  static BreakerTable table;
  return table;
}

void reset_gateway_breakers() { gateway_breakers().reset(); }

Json gateway_health_row(const ProxyTarget& target, std::string_view role) {
  Json row = breaker_health_row(gateway_breakers(), target, role);
  row["apiKey"] = mask_gateway_api_key(target.api_key);
  return row;
}

Json get_claude_desktop_gateway_health() {
  const auto runtime = current_gateway_runtime();
  Json health = Json::array();
  if (runtime) {
    health.push_back(gateway_health_row(runtime->primary, "primary"));
    for (const auto& t : runtime->failovers) health.push_back(gateway_health_row(t, "failover"));
  }
  Json out = Json::object();
  out["running"] = proxy_is_running();
  out["port"] = claude_proxy_port();
  out["configured"] = runtime.has_value();
  out["health"] = std::move(health);
  out["failoverCount"] = gateway_breakers().failovers();
  return out;
}

void claude_desktop_gateway_reset_breaker() {
  reset_gateway_breakers();
  foundation::log_info("[claude-desktop-gateway] 熔断器与健康统计已手动重置");
}

}  // namespace lumenhold::claude_proxy
