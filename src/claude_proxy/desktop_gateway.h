// The Claude Desktop gateway's state inside the proxy: the installed runtime
// (the token Claude Desktop presents and the upstreams of the active gateway
// profile), the gateway's own breakers and failover counter (apart from the
// proxy's), its health report and the manual reset.
//
// The runtime lock and the breaker lock are never held together: an install
// replaces the runtime under its lock, releases it, then resets the breakers.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_proxy/upstream_state.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

// What the gateway needs of one Claude Desktop profile, in plain fields so
// this area needs nothing of the Claude Desktop one; the caller copies them
// from the profile as stored.
struct GatewayProfile {
  bool gateway_mode = true;  // the profile's connection mode is "gateway"
  std::string base_url;
  std::string api_key;
  std::string api_format;  // "anthropic" (trimmed, exact) or anything else: OpenAI chat
  std::string model_id;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  std::vector<std::string> available_models;

  bool operator==(const GatewayProfile&) const = default;
};

struct ClaudeDesktopGatewayRuntime {
  std::string token;
  ProxyTarget primary;                 // gateway_target_for_profile(profile)
  std::vector<ProxyTarget> failovers;  // one per failover profile, in order
  GatewayProfile profile;              // the active gateway profile
  std::vector<GatewayProfile> failover_profiles;

  bool operator==(const ClaudeDesktopGatewayRuntime&) const = default;
};

// The profile's base URL, key and `model_id` as stored; Anthropic mode when
// `api_format` trimmed is exactly "anthropic", else OpenAI chat.
ProxyTarget gateway_target_for_profile(const GatewayProfile& profile);

// The runtime of an active gateway profile; which profiles are failovers is
// the caller's choice. Error: "只有 Gateway 配置可以创建 Claude Desktop 本地运行态"
// when `profile` is not in gateway mode.
Result<ClaudeDesktopGatewayRuntime> build_gateway_runtime(
    GatewayProfile profile, std::string token, std::vector<GatewayProfile> failover_profiles);

// Replaces the installed runtime (nullopt clears it), then empties the
// gateway's breakers and zeroes its failover counter.
void install_gateway_runtime(std::optional<ClaudeDesktopGatewayRuntime> runtime);
// A copy: a request keeps working on it through a later install.
std::optional<ClaudeDesktopGatewayRuntime> current_gateway_runtime();

BreakerTable& gateway_breakers();
void reset_gateway_breakers();

// "" for an empty key, "****" up to 10 characters, "****" and the last 4 up
// to 23, else the first 6, "****" and the last 4 (characters, not bytes).
std::string mask_gateway_api_key(std::string_view key);

// The proxy's health row with the masked key and the gateway's records.
foundation::Json gateway_health_row(const ProxyTarget& target, std::string_view role);

// {"configured","failoverCount","health","port","running"}; never fails.
foundation::Json get_claude_desktop_gateway_health();

// Resets the gateway's breakers and logs it; never fails.
void claude_desktop_gateway_reset_breaker();

}  // namespace lumenhold::claude_proxy
