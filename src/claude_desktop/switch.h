// Points Claude Desktop at one profile: gateway mode (through the gateway in
// the local proxy, with the gateway token), direct mode (the provider's URL,
// key and model list) or the official account; and the start-up restore of
// the gateway's runtime.
//
// The switch runs on the shared switch shape (profiles/switch_runner.h):
// strict store read, the gateway prepared (token, runtime, proxy started)
// before any Claude Desktop file is touched, the four files snapshotted and
// written as one unit, the active mark saved, and only then the runtime
// installed (or cleared). Any failure puts the four files back byte for byte.
// Holds claude_desktop_config_lock() throughout.
#pragma once

#include <filesystem>

#include <cstdint>
#include <functional>
#include <string>

#include "claude_desktop/list_rules.h"
#include "claude_desktop/profile.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_desktop {

inline constexpr const char* kGatewayRoutePrefix = "/claude-desktop";

// What the switch, the restore and the status need of the gateway inside
// the proxy. The commands layer fills it from the proxy; tests fake it.
struct GatewayControl {
  // Builds the runtime of a gateway profile (token, failover profiles) and
  // starts the proxy. The returned step installs that runtime; it runs only
  // once the switch has succeeded.
  std::function<Result<std::function<void()>>(
      const ClaudeDesktopProfile& profile, const std::string& token, const ProfileList& failovers)>
      prepare;
  std::function<void()> clear;              // installs no runtime
  std::function<bool()> runtime_installed;  // a runtime is installed
  std::function<bool()> proxy_running;
  std::function<std::uint16_t()> port;  // the port the proxy listens on
};

// "http://127.0.0.1:{port}/claude-desktop".
std::string gateway_base_url(std::uint16_t port);

struct ClaudeDesktopSwitchResult {
  std::string profile_id;
  std::string profile_name;
  ConnectionMode mode = ConnectionMode::kOfficial;
  // Where the files went, and whether a Claude Desktop program is on PATH
  // (there is no official one for Linux): the message says what is true.
  std::filesystem::path config_dir;
  bool app_found = false;
};
// {"success","profileId","profileName","mode","restartRequired",
//  "keepLumenholdRunning","message","messageEn"} in this order.
foundation::OrderedJson to_json(const ClaudeDesktopSwitchResult& result);

// Errors: the strict store read's, "配置未找到", the token's, the gateway's
// prepare, "正在切换 Claude Desktop 配置，请稍后重试", the snapshot's, the
// validation's and model list's, "Claude Desktop Gateway Token 无效", a
// write's or the store save's, each followed by "；回滚失败: {}" when putting
// the files back failed too.
Result<ClaudeDesktopSwitchResult> apply_claude_desktop_profile(const std::string& id,
                                                               const GatewayControl& gateway);

// Applies again the first active stored profile (the Official entry when
// none is; a store that cannot be read counts as empty).
Result<ClaudeDesktopSwitchResult> sync_claude_desktop_profile(const GatewayControl& gateway);

// Start-up: installs the runtime of the active gateway profile (none for
// other modes). When the token had to be made anew, Claude Desktop's entry
// is rewritten with it; if that fails the status warns until a switch.
Status restore_claude_desktop_gateway(const GatewayControl& gateway);

// Set when the restore made a new token but could not write it into Claude
// Desktop's entry; cleared by the next gateway switch.
bool gateway_token_needs_resync();

}  // namespace lumenhold::claude_desktop
