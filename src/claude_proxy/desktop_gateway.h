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

namespace lumenhold::claude_proxy {

struct ClaudeDesktopGatewayRuntime {
  std::string token;
  ProxyTarget primary;
  std::vector<ProxyTarget> failovers;  // in order

  bool operator==(const ClaudeDesktopGatewayRuntime&) const = default;
};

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
