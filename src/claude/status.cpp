/*
 * Finds the key and base URL Claude Code is using in its settings file, the editors' settings and
 * the user environment, and relates them to the profile store. claude_status reports each source
 * on its own; import_current_claude_config merges them into a new active profile;
 * mark_active_by_claude_settings sets the active marks of stored profiles from the settings file
 * alone. The sources are read through helpers that end in a Found, where an empty string stands
 * for nothing found.
 */
#include "claude/status.h"

#include <mutex>

#include "claude/proxy_routing.h"
#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "platform/user_env.h"
#include "profiles/input_rules.h"

namespace lumenhold::claude {

using foundation::Json;
using foundation::OrderedJson;

namespace {

struct Found {
  std::string api_key;
  std::string base_url;
};

// The first item of a "claudeCode.environmentVariables" array named `name`
// decides: its text value, or nullopt.
std::optional<std::string> editor_env_var_value(const Json& items, const std::string& name) {
  if (!items.is_array()) return std::nullopt;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto n = item.find("name");
    if (n == item.end() || !n->is_string() || n->get<std::string>() != name) continue;
    auto v = item.find("value");
    if (v != item.end() && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// Key chain and base URL of an editor's array.
Found editor_values(const Json& items) {
  Found f;
  // The first name with a text value ends the search even if that text is empty, so a later name
  // cannot fill in; user_env_values follows the same rule.
  for (const char* name : kKeyVariables) {
    if (auto v = editor_env_var_value(items, name)) {
      f.api_key = *v;
      break;
    }
  }
  f.base_url = editor_env_var_value(items, kBaseUrlVariable).value_or("");
  return f;
}

// The editor's "claudeCode.environmentVariables" array, when its file reads.
std::optional<Json> editor_env_array(const foundation::AppSettings& settings,
                                     const foundation::EditorDefinition& e) {
  auto root = foundation::read_json_file(editor_settings_path(settings, e));
  // A file that does not read, a root that is no object and a member that is no array all give
  // nullopt, so claude_status has no entry for that editor.
  if (!root || !root->is_object()) return std::nullopt;
  auto it = root->find(kEditorEnvMember);
  if (it == root->end() || !it->is_array()) return std::nullopt;
  return *it;
}

Found user_env_values() {
  Found f;
  for (const char* name : kKeyVariables) {
    if (auto v = platform::read_user_env_var(name)) {
      f.api_key = *v;
      break;
    }
  }
  f.base_url = platform::read_user_env_var(kBaseUrlVariable).value_or("");
  return f;
}

Found claude_settings_values(const Json& root) {
  Found f;
  auto env = root.find("env");
  if (env == root.end() || !env->is_object()) return f;
  f.api_key = env_map_api_key(*env);
  auto url = env->find(kBaseUrlVariable);
  if (url != env->end() && url->is_string()) f.base_url = url->get<std::string>();
  return f;
}

// The trimmed "model" member of Claude Code's settings; empty when not text.
std::string claude_settings_model(const Json& root) {
  auto model = root.find("model");
  if (model == root.end() || !model->is_string()) return {};
  return foundation::trim(model->get<std::string>());
}

}  // namespace

OrderedJson to_json(const ConfigSourceStatus& s) {
  OrderedJson j;
  j["apiKey"] = s.api_key;
  j["baseUrl"] = s.base_url;
  // From here on the values are fixed: only the key and the base URL are taken from the status.
  j["model"] = "";
  j["imageApiKey"] = "";
  j["imageBaseUrl"] = "";
  j["imageSkillInstalled"] = false;
  return j;
}

OrderedJson to_json(const ClaudeStatus& s) {
  OrderedJson j;
  j["envVars"] = to_json(s.env_vars);
  OrderedJson editors = OrderedJson::object();
  for (const auto& [id, status] : s.editors) editors[id] = to_json(status);
  j["editors"] = std::move(editors);
  j["claude"] = s.claude ? to_json(*s.claude) : OrderedJson(nullptr);
  j["claudeModel"] = s.claude_model;
  return j;
}

std::filesystem::path editor_settings_path(const foundation::AppSettings& settings,
                                           const foundation::EditorDefinition& editor) {
  // An override for this editor wins over the default path. The snapshot reads and restores
  // through this same function, so a change here moves both.
  if (auto p = foundation::editor_settings_path_override(settings, editor.id)) return *p;
  return foundation::vscode_settings_path(editor);
}

std::string env_map_api_key(const Json& env) {
  if (!env.is_object()) return {};
  for (const char* name : kKeyVariables) {
    auto it = env.find(name);
    // A value that is not text is passed over, but an empty text is not: if the first name holds 5
    // and the second "k", the result is "k"; if the first holds "", the result is "".
    if (it != env.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

ClaudeStatus claude_status() {
  const auto settings = foundation::get_app_settings();
  ClaudeStatus s;
  const Found env = user_env_values();
  s.env_vars = {env.api_key, env.base_url};
  for (const auto& e : foundation::detected_editors(foundation::known_editors(), settings)) {
    if (auto items = editor_env_array(settings, e)) {
      const Found f = editor_values(*items);
      s.editors[e.id] = {f.api_key, f.base_url};
    }
  }
  if (auto root = foundation::read_json_file(foundation::claude_settings_path())) {
    const Found f = root->is_object() ? claude_settings_values(*root) : Found{};
    // Set whenever the file reads as JSON, even with a root such as [], which gives two empty
    // strings; a null "claude" therefore means the file did not read.
    s.claude = ConfigSourceStatus{f.api_key, f.base_url};
    if (root->is_object()) s.claude_model = claude_settings_model(*root);
  }
  return s;
}

Result<Profile> import_current_claude_config(const std::string& name) {
  // The name rule of add and update, before anything is read.
  if (auto s = profiles::check_profile_name(name); !s) return std::move(s).take_error();
  const auto settings = foundation::get_app_settings();
  Found found;
  std::string model;
  if (auto root = foundation::read_json_file(foundation::claude_settings_path());
      root && root->is_object()) {
    found = claude_settings_values(*root);
    // The model the status card shows comes along, so the profile switches back to it.
    model = claude_settings_model(*root);
  }

  // Each field is filled by the first source that has it and not overwritten later, so the pair
  // can come from two places: key "k1" without a URL in Claude Code's settings and "k2" with "u2"
  // in an editor give "k1" with "u2". The user environment comes last.
  if (found.api_key.empty() || found.base_url.empty()) {
    for (const auto& e : foundation::detected_editors(foundation::known_editors(), settings)) {
      auto items = editor_env_array(settings, e);
      if (!items) continue;
      const Found f = editor_values(*items);
      if (found.api_key.empty()) found.api_key = f.api_key;
      if (found.base_url.empty()) found.base_url = f.base_url;
      if (!found.api_key.empty() && !found.base_url.empty()) break;
    }
  }
  if (found.api_key.empty() || found.base_url.empty()) {
    const Found env = user_env_values();
    if (found.api_key.empty()) found.api_key = env.api_key;
    if (found.base_url.empty()) found.base_url = env.base_url;
  }
  if (found.api_key.empty() || found.base_url.empty()) return Err("未检测到当前配置");

  Profile created;
  auto saved = update_claude_profiles([&](ProfilesData& data) -> Status {
    // Claude Code pointed at our own proxy: the configuration in effect is the
    // active routed profile, already stored.
    if (is_proxy_loopback_url(found.base_url)) {
      for (const auto& p : data.profiles)
        if (p.is_active && profile_uses_proxy(p)) return Err("该配置已存在");
      return Err("当前 Claude Code 指向本机代理，未找到对应的已启用配置，无法导入");
    }
    // Both parts must match, so the same key with another base URL is imported as a new profile.
    for (const auto& p : data.profiles)
      if (p.api_key == found.api_key && p.base_url == found.base_url) return Err("该配置已存在");
    created.id = foundation::new_uuid_v4();
    created.name = name.empty() ? "导入的配置" : name;
    created.api_key = found.api_key;
    created.base_url = found.base_url;
    created.model_id = model;
    created.api_format = "anthropic";
    created.is_active = true;
    created.created_at = foundation::now_millis_string();
    // Cleared before the new profile is appended, which leaves that one as the only active
    // profile.
    for (auto& p : data.profiles) p.is_active = false;
    data.profiles.push_back(clone_claude_profile(created));
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return created;
}

Status mark_active_by_claude_settings() {
  std::optional<Found> now;
  if (auto root = foundation::read_json_file(foundation::claude_settings_path());
      root && root->is_object())
    now = claude_settings_values(*root);
  // Held from the load to the save, so no other holder of the lock can change the store in
  // between.
  std::lock_guard lock(claude_store_lock());
  ProfilesData data = claude_store().load_read_only();
  bool marked = false;
  bool changed = false;
  for (auto& p : data.profiles) {
    // The first match takes the mark and later duplicates lose theirs. effective_base_url is
    // compared because for a routed profile the settings hold the proxy address, not its own URL;
    // routed profiles share that address, so the key tells them apart. If the settings do not read
    // or hold no key, nothing matches and every mark is cleared.
    const bool active = !marked && now && !now->api_key.empty() && p.api_key == now->api_key &&
                        effective_base_url(p) == now->base_url;
    changed = changed || active != p.is_active;
    p.is_active = active;
    marked = marked || active;
  }
  // Marks that already agree leave the restored bytes as they are.
  if (!changed) return Ok();
  return save_claude_profiles(data);
}

}  // namespace lumenhold::claude
