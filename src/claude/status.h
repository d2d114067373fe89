// What Claude Code is configured with right now, apart from the stored
// profiles, the import of that configuration as a new active profile, and
// the active mark set to match it. Reads the tools' files and the user
// environment; writes only the profile store.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "claude/profile_store.h"
#include "foundation/app_paths.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude {

// The key variables in their order of preference, and the base URL variable.
inline constexpr const char* kKeyVariables[] = {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_AUTH_KEY",
                                                "ANTHROPIC_API_KEY"};
inline constexpr const char* kBaseUrlVariable = "ANTHROPIC_BASE_URL";
inline constexpr const char* kEditorEnvMember = "claudeCode.environmentVariables";

struct ConfigSourceStatus {
  std::string api_key;
  std::string base_url;
};
foundation::OrderedJson to_json(const ConfigSourceStatus& s);

struct ClaudeStatus {
  ConfigSourceStatus env_vars;
  std::map<std::string, ConfigSourceStatus> editors;
  std::optional<ConfigSourceStatus> claude;
  std::string claude_model;
};
foundation::OrderedJson to_json(const ClaudeStatus& s);

// The editor's user settings file: its override from the settings, else the default.
std::filesystem::path editor_settings_path(const foundation::AppSettings& settings,
                                           const foundation::EditorDefinition& editor);

// The first key variable of an "env" object with a text value; empty when none.
std::string env_map_api_key(const foundation::Json& env);

ClaudeStatus claude_status();
// The configuration in effect as a new, active profile. Errors:
// "配置名称不能超过 100 个字符" (before anything is read), "未检测到当前配置",
// "该配置已存在", the proxy texts, the save's.
Result<Profile> import_current_claude_config(const std::string& name);

// Marks active the first profile whose key and switch base URL Claude Code's
// settings hold now, and no other; none when nothing there matches. Used
// after a restored store copy brought back the marks of its own day.
Status mark_active_by_claude_settings();

}  // namespace lumenhold::claude
