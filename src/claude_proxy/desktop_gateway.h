// The Claude Desktop gateway inside a proxy: the installed runtime (the
// token Claude Desktop presents, the active gateway profile and its failover
// profiles), the answers to Claude Desktop's requests (checks, model list,
// model mapping, the failover walk), the gateway's own breakers and failover
// counter (apart from the proxy's), its health report and the manual reset.
// Each ProxyServer holds one ClaudeDesktopGateway (its gateway()).
//
// The runtime lock and the breaker lock are never held together: an install
// replaces the runtime under its lock, releases it, then resets the breakers.
// Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_proxy/proxy_request.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

class ProxyServer;
class UpstreamClient;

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

// One proxy's gateway: the runtime installed in it and its breakers.
class ClaudeDesktopGateway {
 public:
  // Replaces the installed runtime (nullopt clears it), then empties the
  // gateway's breakers and zeroes its failover counter.
  void install(std::optional<ClaudeDesktopGatewayRuntime> runtime);
  // A copy: a request keeps working on it through a later install.
  std::optional<ClaudeDesktopGatewayRuntime> runtime() const;
  // The same without a copy; null when there is none. A later install
  // leaves the one handed out as it was.
  std::shared_ptr<const ClaudeDesktopGatewayRuntime> shared_runtime() const;

  // What install makes once of a runtime: each model family's candidates
  // (as map_gateway_model gives them, shared), so that a request for a
  // family copies no target.
  struct Installed {
    ClaudeDesktopGatewayRuntime runtime;
    // Per family (sonnet, opus, haiku); empty when the primary has no route.
    std::vector<std::shared_ptr<const ProxyTarget>> family_routes[3];
    // Other model names' candidates, made at a name's first request, for
    // the first few names asked for.
    mutable std::mutex named_lock;
    mutable std::vector<std::pair<std::string, std::vector<std::shared_ptr<const ProxyTarget>>>>
        named;  // under named_lock
  };
  std::shared_ptr<const Installed> installed() const;

  BreakerTable& breakers() { return breakers_; }
  const BreakerTable& breakers() const { return breakers_; }
  void reset_breakers() { breakers_.reset(); }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const Installed> installed_;
  BreakerTable breakers_;
};

// The candidates for a requested model: the primary, then the failover
// profiles that have a route. A model of the sonnet, opus or haiku family
// goes to each profile's role model; any other (1 to 256 bytes trimmed, no
// control character) goes to the primary as sent and to each failover's role
// model when its name hints at a role, else as sent. Errors: "Claude Desktop
// 的 {role} 模型没有可用映射", "无效的 Claude Desktop 模型 ID: {model}".
Result<std::vector<ProxyTarget>> map_gateway_model(std::string_view requested,
                                                   const ClaudeDesktopGatewayRuntime& runtime);

// An answer the gateway gives without reading the body: no runtime (503),
// no token or a wrong one (401, compared in constant time), a method and
// path other than GET /claude-desktop/v1/models and POST
// /claude-desktop/v1/messages (404). Nullopt when the request may go on.
struct GatewayRefusal {
  unsigned status = 0;
  const char* type = "";
  std::string message;
};
// `runtime`: null when none is installed.
std::optional<GatewayRefusal> gateway_refusal(const ClaudeDesktopGatewayRuntime* runtime,
                                              std::string_view method, std::string_view path,
                                              std::optional<std::string_view> authorization);

// Answers one request under "/claude-desktop/" whose Host the server has
// checked, exactly once, on one copy of the runtime of `gateway`, through
// `client`; `finished` runs when it is over. Returns at once: upstream
// attempts run on the upstream loops.
void serve_gateway_request(ClaudeDesktopGateway& gateway, UpstreamClient& client,
                           std::shared_ptr<ProxyRequest> request, std::function<void()> finished);

// "" for an empty key, "****" up to 10 characters, "****" and the last 4 up
// to 23, else the first 6, "****" and the last 4 (characters, not bytes).
std::string mask_gateway_api_key(std::string_view key);

// {"configured","failoverCount","health","port","running"} of the gateway
// of `proxy`; never fails.
foundation::Json get_claude_desktop_gateway_health(const ProxyServer& proxy);

// Resets the breakers of the gateway of `proxy` and logs it; never fails.
void claude_desktop_gateway_reset_breaker(ProxyServer& proxy);

}  // namespace lumenhold::claude_proxy
