/*
 * Applies one profile to Claude Desktop's files and keeps the gateway runtime in step with them. A
 * switch reads the store, prepares the gateway if the mode needs it, lets the shared runner write
 * the files and save the mark, and only then installs or clears the runtime. Syncing picks the
 * active id and goes through that same switch. The start-up restore takes a shorter path: it saves
 * no mark, and writes the library entry only when the token is new. A process-wide flag carries a
 * failed token write from the restore to the status.
 */
#include "claude_desktop/switch.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "claude_desktop/config_files.h"
#include "claude_desktop/gateway_token.h"
#include "claude_desktop/profile_store.h"
#include "claude_desktop/validation.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "platform/process.h"
#include "profiles/switch_runner.h"

namespace lumenhold::claude_desktop {

using foundation::OrderedJson;

namespace {

// Linux has no official Claude Desktop; the community builds install this name.
bool claude_desktop_app_found() { return platform::find_on_path("claude-desktop").has_value(); }

// Atomic because the status reads it without taking a lock. It lives in memory only, so each start
// of the program begins with false.
std::atomic<bool> token_needs_resync{false};

// The runner gets the address of this mutex, so it is a static that outlives each run. The switch
// already holds the config lock when it hands this one over; code that needs both must take them
// in that order.
std::mutex& claude_desktop_switch_lock() {
  static std::mutex m;
  return m;
}

// The result points into the given list and is valid only while that list lives unchanged. Null
// means no record is active, which callers treat as the Official account.
const ClaudeDesktopProfile* first_active(const ProfileList& list) {
  for (const auto& p : list)
    if (p.is_active) return &p;
  return nullptr;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The runner's write step, called after the snapshot, so an error returned here still leads to the
// files being put back. A stored record is validated again because it comes from disk, not
// straight from the page. Token and port matter in gateway mode only.
Status write_for_mode(const ClaudeDesktopConfigPaths& paths, const ClaudeDesktopProfile& profile,
                      const std::string& token, std::uint16_t port) {
  switch (profile.connection_mode) {
    case ConnectionMode::kOfficial:
      return apply_official_mode(paths);
    case ConnectionMode::kDirect: {
      if (auto s = validate_claude_desktop_profile(profile); !s) return s;
      auto models = direct_inference_models(profile);
      if (!models) return std::move(models).take_error();
      // Direct mode hands over the provider's own URL and key with an explicit model list; gateway
      // mode passes the local URL and the gateway token, and no list.
      return write_provider_files(
          paths, build_library_entry(without_trailing_slashes(profile.base_url), profile.api_key,
                                     std::move(models).value()));
    }
    case ConnectionMode::kGateway:
      if (auto s = validate_claude_desktop_profile(profile); !s) return s;
      if (!is_usable_gateway_token(token)) return Err("Claude Desktop Gateway Token 无效");
      return write_provider_files(paths,
                                  build_library_entry(gateway_base_url(port), token, std::nullopt));
  }
  // Reached only when the mode holds a value outside the three enumerators.
  return Err("未知的连接模式");
}

}  // namespace

std::string gateway_base_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + kGatewayRoutePrefix;
}

OrderedJson to_json(const ClaudeDesktopSwitchResult& result) {
  const bool gateway = result.mode == ConnectionMode::kGateway;
  OrderedJson out = OrderedJson::object();
  // Constant because a result exists only after a switch that succeeded; failures travel as errors
  // instead.
  out["success"] = true;
  out["profileId"] = result.profile_id;
  out["profileName"] = result.profile_name;
  out["mode"] = serialize_connection_mode(result.mode);
  out["restartRequired"] = true;
  // In gateway mode Claude Desktop sends its requests to the proxy inside this program, so closing
  // it would cut them off.
  out["keepLumenholdRunning"] = gateway;
  const std::string main = foundation::path_text(result.config_dir / "Claude");
  const std::string third = foundation::path_text(result.config_dir / "Claude-3p");
  std::string zh = "配置已写入 " + main + " 与 " + third + "。";
  std::string en = "The configuration was written to " + main + " and " + third + ".";
  // Neither branch ends its sentence: the gateway ending below adds either the full stop or the
  // clause about keeping the program running.
  if (result.app_found) {
    zh += "请完全退出并重启 Claude Desktop";
    en += " Quit Claude Desktop completely and start it again";
  } else {
    zh += "未找到 Claude Desktop 程序：安装并启动后生效";
    en += " No Claude Desktop program was found: it applies once one is installed and started";
  }
  zh += gateway ? "，并保持 Lumenhold 运行。" : "。";
  en += gateway ? ", and keep Lumenhold running." : ".";
  out["message"] = std::move(zh);
  out["messageEn"] = std::move(en);
  return out;
}

Result<ClaudeDesktopSwitchResult> apply_claude_desktop_profile(const std::string& id,
                                                               const GatewayControl& gateway) {
  // Held until return, so the store read here, the file writes and the runtime change form one
  // step for everyone who takes this lock.
  std::lock_guard config(claude_desktop_config_lock());
  const ClaudeDesktopConfigPaths paths = claude_desktop_config_paths();
  auto stored = load_claude_desktop_profiles();
  if (!stored) return std::move(stored).take_error();

  // The Official id is never looked up in the store; its profile is built in code, so this switch
  // works with an empty list too.
  const bool official = id == kOfficialProfileId;
  const ClaudeDesktopProfile* found = official ? nullptr : profiles::find_by_id(*stored, id);
  if (!official && found == nullptr) return Err("配置未找到");
  const ClaudeDesktopProfile applied = official ? official_claude_desktop_profile(true) : *found;

  // For direct and official mode these three keep their empty values, and the empty function later
  // means that the runtime is cleared.
  std::string token;
  std::function<void()> install;
  std::uint16_t port = 0;
  if (applied.connection_mode == ConnectionMode::kGateway) {
    auto loaded = load_or_create_gateway_token();
    if (!loaded) return std::move(loaded).take_error();
    token = std::move(loaded->token);
    auto prepared =
        gateway.prepare(applied, token, collect_gateway_failover_profiles(*stored, applied));
    if (!prepared) return std::move(prepared).take_error();
    install = std::move(prepared).value();
    // Read after the prepare, which starts the proxy, so that the URL written carries the port in
    // use.
    port = gateway.port();
  }

  profiles::SwitchPlan<ClaudeDesktopProfilesData, ClaudeDesktopProfile> plan;
  plan.store = &claude_desktop_store();
  plan.lock = &claude_desktop_switch_lock();
  plan.busy_error = "正在切换 Claude Desktop 配置，请稍后重试";
  // Supplies the profile for an id the store does not hold. Only the Official id qualifies;
  // another id gives nullopt.
  plan.unstored = [&](const std::string& wanted) -> std::optional<ClaudeDesktopProfile> {
    if (wanted == kOfficialProfileId) return applied;
    return std::nullopt;
  };
  plan.take_snapshot = [&] { return snapshot_claude_desktop_files(paths); };
  // The profile as read strictly above, not the runner's copy: both come
  // from the same file under the same locks.
  plan.write = [&](const ClaudeDesktopProfile&, profiles::SwitchRun&) {
    return write_for_mode(paths, applied, token, port);
  };
  plan.internal_error_prefix = "切换 Claude Desktop 配置时发生内部错误: ";
  plan.restore_failed = "；回滚失败: ";
  auto run = profiles::run_switch(plan, official ? std::string(kOfficialProfileId) : id);
  if (!run) return std::move(run).take_error();

  // Reached only once files and active mark are saved, so a failed switch leaves the earlier
  // runtime in place.
  if (install)
    install();
  else
    gateway.clear();
  // A successful switch in any mode has rewritten the configuration, so an older warning about the
  // token no longer applies.
  token_needs_resync = false;
  return ClaudeDesktopSwitchResult{applied.id, applied.name, applied.connection_mode,
                                   claude_desktop_base_dir(), claude_desktop_app_found()};
}

// The lenient read only chooses the id; the switch reads the store again and still reports a file
// it cannot read. If the active record disappears between the two reads, the switch answers that
// the profile was not found.
Result<ClaudeDesktopSwitchResult> sync_claude_desktop_profile(const GatewayControl& gateway) {
  const ProfileList list = load_claude_desktop_profiles_or_empty();
  const ClaudeDesktopProfile* active = first_active(list);
  return apply_claude_desktop_profile(active ? active->id : std::string(kOfficialProfileId),
                                      gateway);
}

Status restore_claude_desktop_gateway(const GatewayControl& gateway) {
  // Nothing is saved here, so a damaged store is told rather than read as
  // having no gateway profile.
  auto stored = load_claude_desktop_profiles_strictly();
  if (!stored) return std::move(stored).take_error();
  const ClaudeDesktopProfile* active = first_active(*stored);
  if (active == nullptr || active->connection_mode != ConnectionMode::kGateway) {
    gateway.clear();
    return Ok();
  }
  auto token = load_or_create_gateway_token();
  if (!token) return std::move(token).take_error();
  // Prepared before the token is written, so that a gateway that cannot start leaves Claude
  // Desktop's files untouched.
  auto install =
      gateway.prepare(*active, token->token, collect_gateway_failover_profiles(*stored, *active));
  if (!install) return std::move(install).take_error();
  if (token->created) {
    // Claude Desktop still holds the old token: give it the new one, or
    // every request it sends would be refused.
    std::lock_guard config(claude_desktop_config_lock());
    Status written = write_provider_files(
        claude_desktop_config_paths(),
        build_library_entry(gateway_base_url(gateway.port()), token->token, std::nullopt));
    // A failed write is only flagged and logged: the runtime is still installed below and the
    // restore returns Ok. A later successful write clears the flag through this same assignment.
    token_needs_resync = !written;
    if (!written)
      foundation::log_warn("[claude-desktop-gateway] 新的 Gateway Token 未能写入 Claude Desktop：" +
                           written.error());
  }
  (*install)();
  return Ok();
}

bool gateway_token_needs_resync() { return token_needs_resync; }

}  // namespace lumenhold::claude_desktop
