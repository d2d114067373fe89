// Where the files the settings page shows live, the supported editors and
// how to find their user settings, and the tools' own home folders.
//
// Every path comes from the environment at call time (HOME, XDG_*), so a test
// with a temporary HOME never reaches the real user's files. Nothing here
// fails; missing variables give relative paths. Any thread may call these.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/settings.h"

namespace lumenhold::foundation {

struct EditorDefinition {
  std::string id;  // the key of AppSettings::editor_paths
  std::string display_name;
  std::string user_folder;                   // under the roaming folder
  std::vector<std::string> install_folders;  // under <local>/Programs
};

// VS Code, then Cursor.
const std::vector<EditorDefinition>& known_editors();

// <roaming>/<user folder>/User/settings.json (relative without a roaming folder).
std::filesystem::path vscode_settings_path(const EditorDefinition& editor);
// The normalised override of AppSettings::editor_paths for `id`, if any.
std::optional<std::filesystem::path> editor_settings_path_override(const AppSettings& settings,
                                                                   const std::string& id);
// True when an override is set, or the settings file, its User folder, the
// editor's roaming folder or one of its install folders exists.
bool detect_editors(const EditorDefinition& editor, const AppSettings& settings);
// The present editors, in table order.
std::vector<EditorDefinition> detected_editors(const std::vector<EditorDefinition>& editors,
                                               const AppSettings& settings);

// ~/.claude/settings.json, ~/.claude.json, ~/.claude/CLAUDE.md.
std::filesystem::path claude_settings_path();
std::filesystem::path claude_json_path();
// Held by every writer of ~/.claude.json (the MCP entries) and by the Claude
// Code switch from its snapshot to its end, so a rollback never undoes an MCP
// save made meanwhile.
std::recursive_mutex& claude_json_lock();
std::filesystem::path claude_md_path();
// CODEX_HOME when set and not empty, else ~/.codex.
std::filesystem::path codex_home_dir();
// The Grok CLI's configuration: ~/.grok/config.toml.
std::filesystem::path grok_config_path();

struct EditorPathInfo {
  std::string id;
  std::string display_name;
  std::string settings_path;
  std::string default_path;
  bool customized = false;
  bool detected = false;
};
OrderedJson to_json(const EditorPathInfo& row);

struct AppPaths {
  std::string config_dir;
  std::string profiles_path;
  std::string claude_settings;
  std::string codex_settings;
  std::vector<EditorPathInfo> editor_settings;
  std::string claude_md;
  std::string claude_mcp;
  // How API keys are kept at rest (read-only, for the settings page):
  // "secretService", "keyFile" or "plainText"; "pending" while the master
  // key's load runs (the answer never waits for the keyring).
  std::string key_storage;
  // The user's home folder (empty when unknown): where the page offers to save exports.
  std::string home_dir;
  // data_dir_notice(): the data directory fell back to the default folder.
  // "dataDirNotice" only when set.
  std::optional<std::string> data_dir_notice;
};
OrderedJson to_json(const AppPaths& paths);

// The commands.
AppPaths get_app_paths();
// Editor id -> display name of every present editor.
OrderedJson get_detected_editors();

}  // namespace lumenhold::foundation
