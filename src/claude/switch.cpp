/*
 * Makes one stored profile the configuration that the user environment, the detected editors and
 * Claude Code's own files share. apply_claude_profile fills a SwitchPlan with callbacks and hands
 * it to profiles::run_switch; the write callback leads to write_claude_targets. That function
 * reads every JSON target first, then sets the proxy route, and only then writes, because the
 * route decides which base URL goes to all targets. Hard failures return as errors, while failed
 * writes gather in the SwitchRun and the outcome for each target in SwitchStepResults.
 */
#include "claude/switch.h"

#include <array>
#include <mutex>
#include <optional>

#include "claude/proxy_routing.h"
#include "claude/snapshot.h"
#include "claude/status.h"
#include "claude_proxy/proxy_server.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/api_keys.h"
#include "foundation/app_paths.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "platform/user_env.h"
#include "profiles/switch_runner.h"

namespace lumenhold::claude {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::OrderedJson;

namespace {

constexpr const char* kAuthToken = "ANTHROPIC_AUTH_TOKEN";
constexpr const char* kAuthKey = "ANTHROPIC_AUTH_KEY";
constexpr const char* kApiKey = "ANTHROPIC_API_KEY";
constexpr std::uint32_t kSwitchSteps = 6;

// The static gives every call the same mutex, which the plan needs: it gets only a pointer, and
// two switches exclude each other only through one shared object.
std::mutex& switch_lock() {
  static std::mutex m;
  return m;
}

// The switch's targets hold the key: a file made anew is private. Their
// owners write them too, so each change is made on what the file holds at
// the write.
Status update_document(const fs::path& path, bool allow_comments,
                       const std::function<bool(Json&)>& change) {
  // The change callback returns a plain bool for "changed", wrapped here as a Result; a change
  // therefore has no way to report an error of its own.
  return foundation::update_json_config_object(
      path, allow_comments, [&](Json& root) -> Result<bool> { return change(root); },
      foundation::Secrecy::kSecret);
}

// The proxy route of the profile: sets or clears the primary upstream and
// returns the ANTHROPIC_BASE_URL to write, or the text of the proxy's start.
Result<std::string> apply_proxy_route(const Profile& profile, claude_proxy::ProxyServer& proxy) {
  // A direct profile passes nullopt, so the upstream of an earlier routed profile does not stay
  // set. The proxy itself is not stopped here.
  if (!profile_uses_proxy(profile)) {
    proxy.upstreams().set_upstream_with_mode(std::nullopt, claude_proxy::UpstreamMode::kAnthropic);
    return profile.base_url;
  }
  auto target = proxy_target_for_profile(profile);
  const auto mode = target.mode;
  // Set before the start, so that the proxy already has this profile's upstream when it begins to
  // serve.
  proxy.upstreams().set_upstream_with_mode(target, mode);
  if (auto s = proxy.start(); !s) return std::move(s).take_error();
  foundation::log_info("[claude-proxy] 配置 " + profile.name + " 走本地代理（" +
                       claude_proxy::upstream_mode_text(mode) + "），转发至 " + profile.base_url);
  return proxy_base_url();
}

// Drops every entry with this name, duplicates included: removing A from [A, B, A] leaves [B].
// Entries that are not objects, or have no text "name", are kept as they are, since they belong to
// the user. A value that is not an array is left alone.
void remove_editor_env_var(Json& items, const std::string& name) {
  if (!items.is_array()) return;
  Json kept = Json::array();
  for (auto& item : items) {
    if (item.is_object()) {
      auto n = item.find("name");
      if (n != item.end() && n->is_string() && n->get<std::string>() == name) continue;
    }
    kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

// Removing first leaves exactly one entry for the name, placed last: setting A in [A, B, A] gives
// [B, A]. Any other members of the old entry are lost. A value that is not an array is replaced by
// a new one.
void upsert_editor_env_var(Json& items, const std::string& name, const std::string& value) {
  remove_editor_env_var(items, name);
  if (!items.is_array()) items = Json::array();
  items.push_back(Json{{"name", name}, {"value", value}});
}

// Text that is blank after trimming means "no setting" and erases the key; " m1 " is stored as
// "m1". A null becomes an object on the first write, while any other non-object value is left
// untouched because it cannot take a key.
void set_or_remove_string_key(Json& value, const std::string& key, const std::string& text) {
  const std::string trimmed = foundation::trim(text);
  if (!trimmed.empty()) {
    if (value.is_object() || value.is_null()) value[key] = trimmed;
  } else if (value.is_object()) {
    value.erase(key);
  }
}

// Leaves the key under one variable only. An older key under one of the other two names would
// otherwise stay beside the new one. The caller must pass an object.
void set_claude_env_auth(Json& env, const std::string& api_key, const std::string& base_url) {
  env[kAuthToken] = api_key;
  env[kBaseUrlVariable] = base_url;
  env.erase(kAuthKey);
  env.erase(kApiKey);
}

// The role variables a switch writes, each with the profile's model for that
// role, trimmed (an empty one is removed from every target).
struct RoleModel {
  const char* variable;
  std::string model;
};
using RoleModels = std::array<RoleModel, 3>;

// Trimming here, once, gives all targets the same text, and a model made of spaces counts as empty
// everywhere.
RoleModels role_models(const Profile& profile) {
  return {{{"ANTHROPIC_DEFAULT_SONNET_MODEL", foundation::trim(profile.sonnet_model)},
           {"ANTHROPIC_DEFAULT_OPUS_MODEL", foundation::trim(profile.opus_model)},
           {"ANTHROPIC_DEFAULT_HAIKU_MODEL", foundation::trim(profile.haiku_model)}}};
}

// An empty role is erased rather than skipped, so no model of the previous profile survives: with
// only opus filled in, one variable is set and two are removed.
void set_claude_env_models(Json& env, const RoleModels& models) {
  for (const RoleModel& role : models) {
    if (role.model.empty())
      env.erase(role.variable);
    else
      env[role.variable] = role.model;
  }
}

// Sets "hasCompletedOnboarding" of ~/.claude.json to true unless it already is.
Status ensure_onboarding_complete() {
  bool set = false;
  bool read = false;
  // The callback runs only once the file has been read and parsed, so "read" tells a failed write
  // from an earlier failure, and "set" tells whether the value had to change. A missing, false or
  // non-boolean member is overwritten.
  Status written = update_document(foundation::claude_json_path(), false, [&](Json& root) {
    read = true;
    if (auto it = root.find("hasCompletedOnboarding");
        it != root.end() && it->is_boolean() && it->get<bool>())
      return set = false;
    root["hasCompletedOnboarding"] = true;
    return set = true;
  });
  // A read or parse failure names the file itself.
  if (!written) return read ? Err("写入 ~/.claude.json 失败: " + written.error()) : written;
  if (!set) return Ok();
  foundation::log_info("[claude] 已将 ~/.claude.json 的 hasCompletedOnboarding 置为 true");
  return Ok();
}

void emit_switch_progress(const foundation::EventSink& progress, std::uint32_t step,
                          const char* label) {
  foundation::emit_to(progress, "switch-progress",
                      to_json(foundation::ProgressEvent{step, kSwitchSteps, label}));
}

// An absent variable counts as success, so the delete is only asked for when there is something to
// delete.
Status delete_user_env_var_if_present(const char* name) {
  if (!platform::read_user_env_var(name)) return Ok();
  return platform::delete_user_env_var(name);
}

// The new key and URL are in place before the old key variables go. The first failure ends the
// sequence and leaves the later variables as they were.
Status apply_auth_to_system_env(const std::string& api_key, const std::string& base_url) {
  if (auto s = platform::set_user_env_var(kAuthToken, api_key); !s) return s;
  if (auto s = platform::set_user_env_var(kBaseUrlVariable, base_url); !s) return s;
  if (auto s = delete_user_env_var_if_present(kAuthKey); !s) return s;
  return delete_user_env_var_if_present(kApiKey);
}

Status apply_model_env_to_system(const RoleModels& models) {
  for (const RoleModel& role : models) {
    Status s = role.model.empty() ? delete_user_env_var_if_present(role.variable)
                                  : platform::set_user_env_var(role.variable, role.model);
    if (!s) return s;
  }
  return Ok();
}

// Keeps the path that was checked together with its editor, so that the write goes to the same
// file.
struct EditorWork {
  fs::path path;
  foundation::EditorDefinition editor;
};

// Changes only the entries a switch owns and keeps the user's others. The list is moved out of
// root, edited and put back at the end, so nothing may read that member in between. The member
// names contain a dot but are single flat keys, not nested objects.
void update_editor_root(Json& root, const std::string& api_key, const std::string& base_url,
                        const Profile& p, const RoleModels& models) {
  Json items = Json::array();
  if (auto it = root.find(kEditorEnvMember); it != root.end() && it->is_array())
    items = std::move(*it);
  upsert_editor_env_var(items, kAuthToken, api_key);
  upsert_editor_env_var(items, kBaseUrlVariable, base_url);
  remove_editor_env_var(items, kAuthKey);
  remove_editor_env_var(items, kApiKey);
  for (const RoleModel& role : models) {
    if (role.model.empty())
      remove_editor_env_var(items, role.variable);
    else
      upsert_editor_env_var(items, role.variable, role.model);
  }
  root[kEditorEnvMember] = std::move(items);
  set_or_remove_string_key(root, "claudeCode.selectedModel", p.model_id);
}

// Covers steps 1, 5 and 6; write_claude_targets sends 2, 3 and 4 itself, which together make up
// kSwitchSteps.
void emit_stage(const foundation::EventSink& progress, profiles::SwitchStage stage) {
  switch (stage) {
    case profiles::SwitchStage::kPrepare:
      return emit_switch_progress(progress, 1, "prepare");
    case profiles::SwitchStage::kFinalize:
      return emit_switch_progress(progress, 5, "finalize");
    case profiles::SwitchStage::kDone:
      return emit_switch_progress(progress, 6, "done");
  }
}

// Steps 2 to 4: the user environment, the editors, Claude Code's own files.
// A failed read or proxy start is the error; failed writes are collected.
Status write_claude_targets(const Profile& profile, claude_proxy::ProxyServer& proxy,
                            const foundation::EventSink& progress, std::atomic<bool>& cancel,
                            profiles::SwitchRun& run, SwitchStepResults& results) {
  // One copy of the settings serves both the detection and the paths, so the two cannot disagree.
  const auto settings = foundation::get_app_settings();
  std::vector<EditorWork> editors;
  for (const auto& e : foundation::detected_editors(foundation::known_editors(), settings)) {
    const fs::path path = editor_settings_path(settings, e);
    // Read now so that a file we could not merge into stops the switch
    // before anything is written; the writes read again.
    if (auto root = foundation::read_json_config_object(path, /*allow_comments=*/true); !root)
      return std::move(root).take_error();
    editors.push_back({path, e});
  }
  if (auto root = foundation::read_json_config_object(foundation::claude_settings_path(), false);
      !root)
    return std::move(root).take_error();
  if (auto onboarding = foundation::read_json_config_object(foundation::claude_json_path(), false);
      !onboarding)
    return std::move(onboarding).take_error();

  // Comes after all the reads, so an unreadable file ends the switch before the proxy's upstream
  // is changed.
  auto base_url = apply_proxy_route(profile, proxy);
  if (!base_url) return std::move(base_url).take_error();
  const std::string& api_key = profile.api_key;
  const RoleModels models = role_models(profile);

  // Read between steps only: a step once begun runs to its end.
  auto cancelled = [&] {
    // The assignment replaces errors collected so far, leaving the cancel text alone. Callers then
    // return Ok, because a cancel is reported through the run and not as a hard error.
    if (!cancel.load()) return false;
    run.errors = {profiles::kCancelledText};
    run.cancelled = true;
    return true;
  };

  if (cancelled()) return Ok();
  emit_switch_progress(progress, 2, "system");
  Status env = apply_auth_to_system_env(api_key, *base_url);
  // Models are tried only when the key and URL went in, and the broadcast goes out only when both
  // did. A failure is noted and the editors still get their turn.
  if (env) env = apply_model_env_to_system(models);
  if (env) {
    platform::broadcast_environment_change();
    results.env_vars = true;
  } else {
    run.errors.push_back("系统环境变量: " + env.error());
  }

  if (cancelled()) return Ok();
  emit_switch_progress(progress, 3, "editors");
  for (auto& item : editors) {
    // Read again at the write: the editor may have saved its settings since.
    Status written = update_document(item.path, /*allow_comments=*/true, [&](Json& root) {
      update_editor_root(root, api_key, *base_url, profile, models);
      return true;
    });
    // Each editor has its own outcome: one that fails does not keep the next from being written.
    results.editors[item.editor.id] = written.ok();
    if (!written) run.errors.push_back(item.editor.display_name + ": " + written.error());
  }

  if (cancelled()) return Ok();
  emit_switch_progress(progress, 4, "claude");
  // Claude Code writes this file itself: the change is made on what it holds now.
  Status written = update_document(foundation::claude_settings_path(), false, [&](Json& root) {
    Json env_map = Json::object();
    // Other variables in "env" are carried over; an "env" that is not an object is replaced by a
    // new one.
    if (auto it = root.find("env"); it != root.end() && it->is_object()) env_map = std::move(*it);
    set_claude_env_auth(env_map, api_key, *base_url);
    set_claude_env_models(env_map, models);
    root["env"] = std::move(env_map);
    set_or_remove_string_key(root, "model", profile.model_id);
    return true;
  });
  if (written)
    results.claude = true;
  else
    run.errors.push_back("Claude: " + written.error());
  // Tried even when the settings write failed, and its failure adds an error without changing
  // results.claude.
  if (auto s = ensure_onboarding_complete(); !s)
    run.errors.push_back("Claude onboarding: " + s.error());
  return Ok();
}

}  // namespace

OrderedJson to_json(const SwitchStepResults& r) {
  OrderedJson j;
  j["envVars"] = r.env_vars;
  // Created as an object up front, so that no detected editors gives {} and not null.
  OrderedJson editors = OrderedJson::object();
  for (const auto& [id, ok] : r.editors) editors[id] = ok;
  j["editors"] = std::move(editors);
  j["claude"] = r.claude;
  return j;
}

OrderedJson to_json(const SwitchResult& r) {
  OrderedJson j;
  j["success"] = r.success;
  j["results"] = to_json(r.results);
  j["errors"] = r.errors;
  j["profileName"] = r.profile_name;
  j["cancelled"] = r.cancelled;
  j["rolledBack"] = r.rolled_back;
  return j;
}

Result<SwitchResult> apply_claude_profile(foundation::AppState& state, const std::string& id,
                                          claude_proxy::ProxyServer& proxy,
                                          const foundation::EventSink& progress) {
  // Declared first and therefore destroyed last: the switch counts as open until everything below
  // has ended.
  foundation::OpenSwitch open(state);
  std::atomic<bool>& cancel_requested = state.cancel_requested;
  SwitchResult result;
  profiles::SwitchPlan<ProfilesData, Profile> plan;
  plan.store = &claude_store();
  plan.lock = &switch_lock();
  plan.busy_error = "正在切换 Claude 配置，请稍后重试";
  plan.snapshot_first = true;
  plan.key_check = [](const Profile& p) {
    return foundation::undecryptable_key_message(p.api_key, "配置「" + p.name + "」");
  };
  // Taken with the snapshot and held until the run (rollback included) ends.
  std::unique_lock<std::recursive_mutex> claude_json(foundation::claude_json_lock(),
                                                     std::defer_lock);
  plan.take_snapshot = [&claude_json]() -> Result<profiles::FileSetSnapshot> {
    // unique_lock throws when asked to lock what it already owns, hence the test. The mutex is
    // recursive, so this thread may take it again during the run.
    if (!claude_json.owns_lock()) claude_json.lock();
    auto snapshot = take_config_snapshot();
    if (!snapshot) return std::move(snapshot).take_error();
    return to_file_set(*snapshot);
  };
  // The upstream lives in memory, outside the file snapshot, so restoring files does not undo
  // apply_proxy_route; the route is set again from the store.
  plan.after_restore = [&proxy] { route_proxy_by_store(proxy); };
  std::string caller_key;  // what Claude Code is given to show the proxy
  plan.write = [&](const Profile& profile, profiles::SwitchRun& run) {
    result.profile_name = profile.name;
    caller_key = profile_uses_proxy(profile) ? profile.api_key : "";
    return write_claude_targets(profile, proxy, progress, cancel_requested, run, result.results);
  };
  plan.progress = [&progress](profiles::SwitchStage stage) { emit_stage(progress, stage); };
  plan.cancel = &cancel_requested;
  plan.internal_error_prefix = "切换 Claude 配置时发生内部错误: ";
  // This text and the next begin with a separator because they follow the error's own text.
  plan.restored_suffix = "；之前配置已恢复";
  plan.restore_failed = "；恢复之前配置失败: ";
  plan.soft_restore_failed = "恢复之前配置失败: ";

  auto run = profiles::run_switch(plan, id);
  if (!run) return std::move(run).take_error();
  // Read before the errors are moved out, so that success() sees the run whole.
  result.success = run->success();
  // Only a successful switch changes the remembered key; a direct profile passes an empty one.
  if (result.success) remember_proxy_caller_key(caller_key, proxy);
  result.errors = std::move(run->errors);
  result.cancelled = run->cancelled;
  result.rolled_back = run->rolled_back;
  return result;
}

}  // namespace lumenhold::claude
