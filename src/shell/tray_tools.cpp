// The tools of the tray, in menu order, with their stores and switches.
#include <string>
#include <vector>

#include "claude/profile_store.h"
#include "claude/switch.h"
#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "shell/tray_menu.h"

namespace lumenhold::shell {
namespace {

std::vector<TrayProfileEntry> claude_entries() {
  std::vector<TrayProfileEntry> out;
  for (const claude::Profile& p : claude::load_claude_profiles().profiles) {
    out.push_back({p.id, p.name, p.is_active});
  }
  return out;
}

std::vector<TrayProfileEntry> codex_entries() {
  std::vector<TrayProfileEntry> out;
  for (const codex::CodexProfile& p : codex::load_codex_profiles().profiles) {
    out.push_back({p.id, p.name, p.is_active});
  }
  return out;
}

// A tool whose profile store this build does not have yet: its submenu shows
// the empty row, and a switch cannot be reached from the menu.
TrayTool tool_without_store(std::string key, std::string title) {
  return {std::move(key), std::move(title), [] { return std::vector<TrayProfileEntry>{}; },
          [](foundation::AppState&, const std::string&) -> Status { return Err("配置未找到"); }};
}

}  // namespace

const std::vector<TrayTool>& tray_tools() {
  static const std::vector<TrayTool> tools = {
      // The Claude Code switch takes its own switch lock (a busy one fails at
      // once) and reads the shared cancel flag between its steps.
      {"claude", "Claude", claude_entries,
       [](foundation::AppState& state, const std::string& id) -> Status {
         auto result = claude::apply_claude_profile(state.cancel_requested, id);
         if (!result) return std::move(result).take_error();
         if (result->success) return Ok();
         std::string errors;
         for (const std::string& e : result->errors) errors += (errors.empty() ? "" : "; ") + e;
         return Err(errors);
       }},
      // The Codex switch takes codex_switch_lock itself.
      {"codex", "Codex", codex_entries,
       [](foundation::AppState&, const std::string& id) {
         return codex::switch_codex_profile(id);
       }},
      // Gemini, Grok and OpenCode: their stores and switches plug in here as
      // those areas arrive.
      tool_without_store("gemini", "Gemini"),
      tool_without_store("grok", "Grok"),
      tool_without_store("opencode", "OpenCode"),
  };
  return tools;
}

}  // namespace lumenhold::shell
