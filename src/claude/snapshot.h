// The in-memory record of everything a Claude Code switch may change: seven
// Anthropic variables of the user environment, the user settings file of each
// detected editor, ~/.claude/settings.json and ~/.claude.json; and its
// restore, which puts every recorded value and text back byte for byte,
// deletes each file that did not exist, and re-derives the primary upstream
// and failover pool of the proxy it is given from the store.
//
// Files are kept as whole texts and never parsed. Absent and empty are
// distinct: an empty text is a value. Neither operation takes a lock of its
// own; the switch calls both under its switch lock.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "claude_proxy/proxy_server.h"
#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/file_set.h"

namespace lumenhold::claude {

struct OnboardingSnapshot {
  std::optional<std::string> content;  // absent: the file did not exist
  bool operator==(const OnboardingSnapshot&) const = default;
};

struct ConfigSnapshot {
  std::optional<std::string> env_auth_token;
  std::optional<std::string> env_auth_key;
  std::optional<std::string> env_api_key;
  std::optional<std::string> env_base_url;
  std::optional<std::string> env_sonnet_model;
  std::optional<std::string> env_opus_model;
  std::optional<std::string> env_haiku_model;
  std::map<std::string, std::string> editor_contents;  // editor id -> whole file text
  std::vector<std::string> missing_editor_ids;         // detected editors without a file
  std::optional<std::string> claude_content;           // ~/.claude/settings.json
  std::optional<OnboardingSnapshot> onboarding_file;   // absent: ~/.claude.json left alone
  bool operator==(const ConfigSnapshot&) const = default;
};

// All eleven keys in declaration order; absent texts as null.
foundation::OrderedJson to_json(const ConfigSnapshot& s);
// The object form (any key order, unknown keys ignored) or the array form of
// ten or eleven values. Error: what does not read, for the argument error.
Result<ConfigSnapshot> config_snapshot_from_json(const foundation::OrderedJson& value);

// Only reads. Errors: "备份编辑器配置 {path} 失败: {err}", "备份 Claude 配置失败: {err}",
// "备份 Claude 引导配置失败: {err}".
Result<ConfigSnapshot> take_config_snapshot();

// The snapshot as the files and variables it restores: the editors' paths
// from the settings of now; an absent onboardingFile leaves ~/.claude.json out.
profiles::FileSetSnapshot to_file_set(const ConfigSnapshot& snapshot);

// Points the primary upstream and failover pool of `proxy` at the store as
// it is on disk now.
void route_proxy_by_store(claude_proxy::ProxyServer& proxy);

// Attempts every step once, whatever fails, then route_proxy_by_store on
// `proxy`; the error joins every failure with "; " (profiles::restore_file_set).
Status restore_config_snapshot(ConfigSnapshot snapshot, claude_proxy::ProxyServer& proxy);

}  // namespace lumenhold::claude
