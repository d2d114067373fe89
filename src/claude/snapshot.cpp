/*
 * Records what a Claude Code switch may change, carries that record through JSON and puts it back.
 * take_config_snapshot reads the live files and variables into a ConfigSnapshot; to_file_set maps
 * one to paths and variables, which restore_config_snapshot hands to profiles::restore_file_set
 * before it routes the proxy anew from the profile store. The seven variables go through one
 * table, kEnvVariables, whose order the JSON reader also relies on. Absent is kept apart from
 * empty throughout, since on restore the one removes a file and the other writes it empty.
 */
#include "claude/snapshot.h"

#include <system_error>

#include "claude/profile_store.h"
#include "claude/proxy_routing.h"
#include "claude/status.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/settings.h"
#include "platform/file_replace.h"
#include "platform/user_env.h"
#include "profiles/file_set.h"

namespace lumenhold::claude {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

using EnvField = std::optional<std::string> ConfigSnapshot::*;

// Ties a JSON key and a user variable to the ConfigSnapshot member holding the value, so one loop
// can serve all seven through the member pointer.
struct EnvVariable {
  const char* key;   // JSON key
  const char* name;  // user variable
  EnvField field;
};

// Walked in this order by the snapshot and by the restore.
constexpr EnvVariable kEnvVariables[] = {
    {"envAuthToken", "ANTHROPIC_AUTH_TOKEN", &ConfigSnapshot::env_auth_token},
    {"envAuthKey", "ANTHROPIC_AUTH_KEY", &ConfigSnapshot::env_auth_key},
    {"envApiKey", "ANTHROPIC_API_KEY", &ConfigSnapshot::env_api_key},
    {"envBaseUrl", "ANTHROPIC_BASE_URL", &ConfigSnapshot::env_base_url},
    {"envSonnetModel", "ANTHROPIC_DEFAULT_SONNET_MODEL", &ConfigSnapshot::env_sonnet_model},
    {"envOpusModel", "ANTHROPIC_DEFAULT_OPUS_MODEL", &ConfigSnapshot::env_opus_model},
    {"envHaikuModel", "ANTHROPIC_DEFAULT_HAIKU_MODEL", &ConfigSnapshot::env_haiku_model},
};

// An absent text becomes null and an empty one stays "", the distinction read_optional_text needs
// to bring both back.
OrderedJson optional_json(const std::optional<std::string>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// A whole file as text; nullopt when it does not exist.
Result<std::optional<std::string>> read_whole_text(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone does not count as a
  // missing file. It reaches the dangling check and fails the snapshot; recorded as absent, it
  // would be deleted on restore.
  if (fs::symlink_status(p, ec).type() == fs::file_type::not_found)
    return std::optional<std::string>();
  if (const auto target = platform::resolve_write_target(p); target.dangling)
    return Err(platform::dangling_link_text(p, target.path));
  auto text = foundation::read_text_file(p);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(text).value());
}

const foundation::EditorDefinition* known_editor(const std::string& id) {
  for (const auto& e : foundation::known_editors())
    if (e.id == id) return &e;
  return nullptr;
}

// Field readers: `v` is null when the key is missing.
Result<std::optional<std::string>> read_optional_text(const OrderedJson* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return Err(foundation::invalid_type_error(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::map<std::string, std::string>> read_editor_contents(const OrderedJson* v) {
  // The one field that must be present: the other readers take a missing key as absent or empty.
  if (v == nullptr) return Err("missing field `editorContents`");
  if (!v->is_object()) return Err(foundation::invalid_type_error(*v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) return Err(foundation::invalid_type_error(it.value(), "a string"));
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

Result<std::vector<std::string>> read_missing_ids(const OrderedJson* v) {
  if (v == nullptr) return std::vector<std::string>();
  if (!v->is_array()) return Err(foundation::invalid_type_error(*v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return Err(foundation::invalid_type_error(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::optional<OnboardingSnapshot>> read_onboarding(const OrderedJson* v) {
  // There are two levels of absence: null or a missing key means ~/.claude.json is not part of the
  // record, while {} or {"content": null} records that the file did not exist, so a restore
  // deletes it.
  if (v == nullptr || v->is_null()) return std::optional<OnboardingSnapshot>();
  const OrderedJson* content = nullptr;
  if (v->is_object()) {
    auto it = v->find("content");
    if (it != v->end()) content = &*it;
  } else if (v->is_array()) {
    if (v->size() != 1)
      return Err("invalid length " + std::to_string(v->size()) +
                 ", expected struct OnboardingSnapshot with 1 element");
    content = &(*v)[0];
  } else {
    return Err(foundation::invalid_type_error(*v, "struct OnboardingSnapshot"));
  }
  auto text = read_optional_text(content);
  if (!text) return std::move(text).take_error();
  return std::optional<OnboardingSnapshot>(OnboardingSnapshot{std::move(text).value()});
}

// The eleven values in field order, each possibly missing.
Result<ConfigSnapshot> snapshot_from_fields(const OrderedJson* const (&f)[11]) {
  ConfigSnapshot s;
  // f[0] to f[6] must line up with kEnvVariables, f[7] to f[10] with the four members after them.
  // The first value that does not read ends the work, so the error is that of the earliest bad
  // field.
  for (std::size_t i = 0; i < std::size(kEnvVariables); ++i) {
    auto v = read_optional_text(f[i]);
    if (!v) return std::move(v).take_error();
    s.*kEnvVariables[i].field = std::move(v).value();
  }
  auto contents = read_editor_contents(f[7]);
  if (!contents) return std::move(contents).take_error();
  s.editor_contents = std::move(contents).value();
  auto missing = read_missing_ids(f[8]);
  if (!missing) return std::move(missing).take_error();
  s.missing_editor_ids = std::move(missing).value();
  auto claude = read_optional_text(f[9]);
  if (!claude) return std::move(claude).take_error();
  s.claude_content = std::move(claude).value();
  auto onboarding = read_onboarding(f[10]);
  if (!onboarding) return std::move(onboarding).take_error();
  s.onboarding_file = std::move(onboarding).value();
  return s;
}

}  // namespace

OrderedJson to_json(const ConfigSnapshot& s) {
  OrderedJson j;
  for (const auto& v : kEnvVariables) j[v.key] = optional_json(s.*v.field);
  // Made an object up front so that a snapshot without editor texts gives {} rather than null,
  // which read_editor_contents would refuse.
  OrderedJson contents = OrderedJson::object();
  for (const auto& [id, text] : s.editor_contents) contents[id] = text;
  j["editorContents"] = std::move(contents);
  j["missingEditorIds"] = s.missing_editor_ids;
  j["claudeContent"] = optional_json(s.claude_content);
  if (s.onboarding_file) {
    OrderedJson o;
    o["content"] = optional_json(s.onboarding_file->content);
    j["onboardingFile"] = std::move(o);
  } else {
    j["onboardingFile"] = nullptr;
  }
  return j;
}

Result<ConfigSnapshot> config_snapshot_from_json(const OrderedJson& value) {
  // The order is binding: it gives each position of the array form its meaning and is the index
  // order snapshot_from_fields expects, with the first seven keys following kEnvVariables.
  static constexpr const char* kKeys[11] = {"envAuthToken",  "envAuthKey",     "envApiKey",
                                            "envBaseUrl",    "envSonnetModel", "envOpusModel",
                                            "envHaikuModel", "editorContents", "missingEditorIds",
                                            "claudeContent", "onboardingFile"};
  const OrderedJson* fields[11] = {};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 11; ++i) {
      auto it = value.find(kKeys[i]);
      if (it != value.end()) fields[i] = &*it;
    }
  } else if (value.is_array()) {
    // Ten values leave fields[10] null, which reads as a record without onboardingFile; nine give
    // "invalid length 9, expected struct ConfigSnapshot with 11 elements".
    if (value.size() != 10 && value.size() != 11)
      return Err("invalid length " + std::to_string(value.size()) +
                 ", expected struct ConfigSnapshot with 11 elements");
    // Positional: every value present (null where the field is absent).
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return Err(foundation::invalid_type_error(value, "struct ConfigSnapshot"));
  }
  return snapshot_from_fields(fields);
}

Result<ConfigSnapshot> take_config_snapshot() {
  const auto settings = foundation::get_app_settings();
  ConfigSnapshot s;
  for (const auto& e : foundation::detected_editors(foundation::known_editors(), settings)) {
    const fs::path p = editor_settings_path(settings, e);
    auto text = read_whole_text(p);
    if (!text) return Err("备份编辑器配置 " + foundation::path_text(p) + " 失败: " + text.error());
    // Tests whether the file exists, not whether it has text: an empty file goes into
    // editor_contents as "". Editors that are not detected land in neither list, so a restore
    // leaves their files alone.
    if (*text)
      s.editor_contents[e.id] = std::move(**text);
    else
      s.missing_editor_ids.push_back(e.id);
  }
  auto claude = read_whole_text(foundation::claude_settings_path());
  if (!claude) return Err("备份 Claude 配置失败: " + claude.error());
  s.claude_content = std::move(claude).value();
  auto onboarding = read_whole_text(foundation::claude_json_path());
  if (!onboarding) return Err("备份 Claude 引导配置失败: " + onboarding.error());
  // Set even when the file is missing, with absent content, so that a restore removes a
  // ~/.claude.json created in the meantime.
  s.onboarding_file = OnboardingSnapshot{std::move(onboarding).value()};
  for (const auto& v : kEnvVariables) s.*v.field = platform::read_user_env_var(v.name);
  return s;
}

profiles::FileSetSnapshot to_file_set(const ConfigSnapshot& snapshot) {
  const auto settings = foundation::get_app_settings();
  profiles::FileSetSnapshot out;
  for (const auto& v : kEnvVariables) out.variables.push_back({v.name, snapshot.*v.field});
  auto add = [&](const fs::path& path, std::optional<std::string> text) {
    out.files.push_back({path.string(), std::move(text), std::nullopt});
  };
  for (const auto& [id, text] : snapshot.editor_contents) {
    // An id that known_editors() does not list is skipped without an error, as there is no
    // definition to derive a path from.
    if (const auto* e = known_editor(id)) add(editor_settings_path(settings, *e), text);
  }
  for (const auto& id : snapshot.missing_editor_ids) {
    if (const auto* e = known_editor(id)) add(editor_settings_path(settings, *e), std::nullopt);
  }
  add(foundation::claude_settings_path(), snapshot.claude_content);
  if (snapshot.onboarding_file)
    add(foundation::claude_json_path(), snapshot.onboarding_file->content);
  return out;
}

void route_proxy_by_store(claude_proxy::ProxyServer& proxy) {
  const auto data = load_claude_profiles();
  const Profile* routed = nullptr;
  for (const auto& p : data.profiles) {
    if (p.is_active && profile_uses_proxy(p)) {
      routed = &p;
      break;
    }
  }
  if (routed != nullptr) {
    auto target = proxy_target_for_profile(*routed);
    // Copied out first: the order in which arguments are evaluated is not fixed, so target.mode
    // could otherwise be read after target was moved from.
    const auto mode = target.mode;
    proxy.upstreams().set_upstream_with_mode(std::move(target), mode);
  } else {
    // With no routed profile the primary has to be cleared, or the proxy would keep the one set
    // before.
    proxy.upstreams().set_upstream_with_mode(std::nullopt, claude_proxy::UpstreamMode::kAnthropic);
  }
  sync_failover_pool(data.profiles, proxy);
}

Status restore_config_snapshot(ConfigSnapshot snapshot, claude_proxy::ProxyServer& proxy) {
  // The status is held back so that the routing runs even after a failed restore. The profile
  // store is not part of the snapshot, so a caller that puts the store back as well must do so
  // before this call, or the proxy follows the newer profiles.
  Status restored = profiles::restore_file_set(to_file_set(snapshot));
  route_proxy_by_store(proxy);
  return restored;
}

}  // namespace lumenhold::claude
