/*
 * Works out where the app's own data and the settings files of Claude, Codex, Grok and the known
 * editors lie, and which of those editors seem to be present. Editor paths start from the
 * definitions in known_editors and may be replaced by an override in the app settings, which then
 * also counts as detection. get_app_paths gathers most of this into one record, and to_json gives
 * it the field names a reader of the JSON sees.
 */
#include "foundation/app_paths.h"

#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/known_folders.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

namespace {

// HOME joined with `rest`, or `rest` alone (relative) without a HOME.
fs::path under_home(const fs::path& rest) {
  if (auto home = platform::home_dir()) return *home / rest;
  return rest;
}

// One row per known editor, in that list's order.
std::vector<EditorPathInfo> build_editor_rows(const std::vector<EditorDefinition>& editors,
                                              const AppSettings& settings) {
  std::vector<EditorPathInfo> rows;
  rows.reserve(editors.size());
  for (const auto& e : editors) {
    const auto custom = editor_settings_path_override(settings, e.id);
    const std::string default_path = path_text(vscode_settings_path(e));
    // The default path is kept beside the effective one, so a customized row still shows what it
    // would fall back to.
    rows.push_back({e.id, e.display_name, custom ? path_text(*custom) : default_path, default_path,
                    custom.has_value(), detect_editors(e, settings)});
  }
  return rows;
}

}  // namespace

const std::vector<EditorDefinition>& known_editors() {
  // The order here is the order of the rows and of the detected editors. The id is also the key
  // for overrides in the settings, so renaming one would disconnect a saved override.
  static const std::vector<EditorDefinition> editors = {
      {"vscode", "VS Code", "Code", {"Microsoft VS Code"}},
      {"cursor", "Cursor", "Cursor", {"Cursor"}},
  };
  return editors;
}

fs::path vscode_settings_path(const EditorDefinition& editor) {
  const fs::path rest = fs::path(editor.user_folder) / "User" / "settings.json";
  // Without a roaming folder the path stays relative, such as "Code/User/settings.json" for VS
  // Code.
  if (auto roaming = platform::roaming_dir()) return *roaming / rest;
  return rest;
}

std::optional<fs::path> editor_settings_path_override(const AppSettings& settings,
                                                      const std::string& id) {
  auto it = settings.editor_paths.find(id);
  if (it == settings.editor_paths.end()) return std::nullopt;
  // An entry that cannot be normalized counts as no override, so the default path applies.
  auto p = normalize_editor_path(it->second);
  if (!p) return std::nullopt;
  return fs::path(*p);
}

bool detect_editors(const EditorDefinition& editor, const AppSettings& settings) {
  // An override is enough by itself; the disk is not checked for it.
  if (editor_settings_path_override(settings, editor.id)) return true;
  const fs::path settings_file = vscode_settings_path(editor);
  // Any one existing candidate is enough. For Cursor these are Cursor/User/settings.json,
  // Cursor/User and Cursor under the roaming folder, and Programs/Cursor under the local one, so
  // an editor that has not yet written settings can still be found.
  std::vector<fs::path> candidates = {settings_file, settings_file.parent_path()};
  if (auto roaming = platform::roaming_dir()) candidates.push_back(*roaming / editor.user_folder);
  if (auto local = platform::local_dir())
    for (const auto& name : editor.install_folders)
      candidates.push_back(*local / "Programs" / name);
  return any_path_exists(candidates);
}

std::vector<EditorDefinition> detected_editors(const std::vector<EditorDefinition>& editors,
                                               const AppSettings& settings) {
  std::vector<EditorDefinition> out;
  for (const auto& e : editors)
    if (detect_editors(e, settings)) out.push_back(e);
  return out;
}

fs::path claude_settings_path() { return under_home(fs::path(".claude") / "settings.json"); }
fs::path claude_json_path() { return under_home(".claude.json"); }
std::recursive_mutex& claude_json_lock() {
  // One mutex for the whole process. Being recursive, it lets a function that holds it call
  // another that locks it again on the same thread.
  static std::recursive_mutex m;
  return m;
}
fs::path claude_md_path() { return under_home(fs::path(".claude") / "CLAUDE.md"); }

fs::path codex_home_dir() {
  // An empty CODEX_HOME is treated like an unset one; otherwise the config path would become a
  // bare relative "config.toml".
  if (auto v = platform::env_var("CODEX_HOME"); v && !v->empty()) return fs::path(*v);
  return under_home(".codex");
}

fs::path grok_config_path() { return under_home(fs::path(".grok") / "config.toml"); }

OrderedJson to_json(const EditorPathInfo& row) {
  return OrderedJson{{"id", row.id},
                     {"displayName", row.display_name},
                     {"settingsPath", row.settings_path},
                     {"defaultPath", row.default_path},
                     {"customized", row.customized},
                     {"detected", row.detected}};
}

OrderedJson to_json(const AppPaths& p) {
  OrderedJson rows = OrderedJson::array();
  for (const auto& r : p.editor_settings) rows.push_back(to_json(r));
  OrderedJson j{{"configDir", p.config_dir},
                {"profilesPath", p.profiles_path},
                {"claudeSettings", p.claude_settings},
                {"codexSettings", p.codex_settings},
                {"editorSettings", std::move(rows)},
                {"claudeMd", p.claude_md},
                {"claudeMcp", p.claude_mcp},
                {"keyStorage", p.key_storage},
                {"homeDir", p.home_dir}};
  // The key is left out entirely when there is no notice, rather than written as null.
  if (p.data_dir_notice) j["dataDirNotice"] = *p.data_dir_notice;
  return j;
}

AppPaths get_app_paths() {
  // Read once, so that all editor rows are built from the same settings.
  const AppSettings settings = get_app_settings();
  const fs::path dir = data_dir();
  AppPaths p;
  p.config_dir = path_text(dir);
  p.profiles_path = path_text(dir / "profiles.json");
  p.claude_settings = path_text(claude_settings_path());
  p.codex_settings = path_text(codex_home_dir() / "config.toml");
  p.editor_settings = build_editor_rows(known_editors(), settings);
  p.claude_md = path_text(claude_md_path());
  p.claude_mcp = path_text(claude_json_path());
  // Uses the variant that does not wait, so a silent keyring cannot delay the answer; the value
  // may be "pending" while the load runs.
  p.key_storage = key_storage_name(key_storage_mode_now());
  // Without a home folder this field keeps its initial value, and the paths under it are given as
  // relative ones.
  if (auto home = platform::home_dir()) p.home_dir = path_text(*home);
  p.data_dir_notice = data_dir_notice();
  return p;
}

OrderedJson get_detected_editors() {
  // Starts as an object so that finding no editors gives {} and not null.
  OrderedJson out = OrderedJson::object();
  for (const auto& e : detected_editors(known_editors(), get_app_settings()))
    out[e.id] = e.display_name;
  return out;
}

}  // namespace lumenhold::foundation
