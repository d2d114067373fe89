// The Claude Code switch: makes one stored profile the one Claude Code uses,
// all or nothing.
//
// It writes the key, the base URL (the local proxy's for a routed profile)
// and the models into the user environment, the "claudeCode.*" members of
// every detected editor's user settings, ~/.claude/settings.json ("env",
// "model") and ~/.claude.json ("hasCompletedOnboarding"), then marks the
// profile active in the store. Before anything it takes a snapshot and a dated
// backup of every tool; on a failed step or a cancel it restores the snapshot.
//
// It runs through profiles::run_switch; its own steps 2 to 4 are the write
// step. One switch runs at a time in the process: a second one fails at once. The
// page's job and the tray's thread share the lock and AppState's cancel flag,
// which is read before the first step and between steps; the switch is open
// (AppState::open_switch) while it runs, and from its queueing on when the page
// asks for it. "switch-progress" events (step, total 6,
// label) go out through the sink the caller hands it, before each step. Runs
// on any thread but the UI thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "claude/profile_store.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/app_state.h"
#include "foundation/events.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude {

struct SwitchStepResults {
  bool env_vars = false;
  std::map<std::string, bool> editors;  // editor id -> its settings file written
  bool claude = false;
};

struct SwitchResult {
  bool success = false;
  SwitchStepResults results;
  std::vector<std::string> errors;
  std::string profile_name;
  bool cancelled = false;
  bool rolled_back = false;
};

foundation::OrderedJson to_json(const SwitchStepResults& r);
foundation::OrderedJson to_json(const SwitchResult& r);

// Runs the switch to profile `id`. A result with success false (a collected
// error or a cancel, then rolled back) is not an error. Errors:
// "正在切换 Claude 配置，请稍后重试" (another switch runs; nothing touched), the
// snapshot's text, or a hard failure "{text}；之前配置已恢复" /
// "{text}；恢复之前配置失败: {restore text}".
// A routed profile starts `proxy`. The progress events go to `progress`
// (nowhere when empty).
Result<SwitchResult> apply_claude_profile(foundation::AppState& state, const std::string& id,
                                          claude_proxy::ProxyServer& proxy,
                                          const foundation::EventSink& progress = {});

}  // namespace lumenhold::claude
