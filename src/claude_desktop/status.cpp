/*
 * Builds the status object from a lenient read of the stored profiles, the config paths and the
 * state the gateway reports. The first stored profile marked active decides the mode, and the
 * Official entry stands in when there is none, so a damaged store shows as official mode. The
 * gateway state then decides the running flag and the warning.
 */
#include "claude_desktop/status.h"

#include "claude_desktop/config_files.h"
#include "claude_desktop/mcp_config.h"
#include "claude_desktop/profile_store.h"

namespace lumenhold::claude_desktop {

using foundation::OrderedJson;

OrderedJson get_claude_desktop_provider_status(const GatewayControl& gateway) {
  const ProfileList list = load_claude_desktop_profiles_or_empty();
  const ClaudeDesktopConfigPaths paths = claude_desktop_config_paths();
  const bool installed = claude_desktop_installed();

  ClaudeDesktopProfile active = official_claude_desktop_profile(true);
  for (const auto& p : list) {
    if (p.is_active) {
      active = p;
      break;
    }
  }
  const bool gateway_mode = active.connection_mode == ConnectionMode::kGateway;
  const bool runtime = gateway.runtime_installed();

  // Stays JSON null when nothing is wrong. The first matching case wins, so a missing program
  // hides both gateway warnings, and a missing runtime hides the stale token.
  OrderedJson warning = nullptr;
  if (!installed)
    warning = "未检测到 Claude Desktop；请先安装并启动一次";
  else if (gateway_mode && !runtime)
    warning = "Claude Desktop Gateway 运行态尚未恢复，请重新同步当前配置";
  else if (gateway_mode && gateway_token_needs_resync())
    warning = "Claude Desktop Gateway Token 已重新生成，请重新同步当前配置";

  OrderedJson out = OrderedJson::object();
  out["installed"] = installed;
  out["supported"] = true;
  out["mode"] = serialize_connection_mode(active.connection_mode);
  out["activeProfileId"] = active.id;
  out["activeProfileName"] = active.name;
  out["profilePath"] = foundation::path_text(paths.library_entry);
  // A running proxy is not enough: the active profile must also use the gateway and its runtime
  // must be installed.
  out["gatewayRunning"] = gateway_mode && gateway.proxy_running() && runtime;
  out["gatewayUrl"] = gateway_base_url(gateway.port());
  out["warning"] = std::move(warning);
  return out;
}

}  // namespace lumenhold::claude_desktop
