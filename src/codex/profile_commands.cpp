/*
 * Validates, stores and switches Codex profiles. Adding and updating check the input before
 * update_codex_profiles runs a callback on the profile list; deleting and reordering go straight
 * to that callback. A switch is handed to profiles::run_switch as a plan made of the store, the
 * lock and three functions from here: the key check, the snapshot and the write. The snapshot has
 * to cover whatever the write can touch, so the two must be changed together. The chat protocol
 * warning is a separate lookup by id.
 */
#include "codex/profile_commands.h"

#include <algorithm>
#include <system_error>

#include "codex/config_writer.h"
#include "codex/image_skill.h"
#include "codex/internal/entry_exists.h"
#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/input_checks.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/user_env.h"
#include "profiles/input_rules.h"
#include "profiles/switch_runner.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;

namespace {

std::string trimmed_or_empty(const std::optional<std::string>& v) {
  return v ? foundation::trim(*v) : std::string();
}

std::string normalized_base_url(const std::string& url) {
  return foundation::trim_base_url_or_default(url, kDefaultCodexBaseUrl);
}

// The image skill's key and endpoint are keys and URLs like the profile's own;
// the provider's name goes into config.toml like the model. A blank mode is
// the default (add) or the stored one (update).
Status check_codex_values(const CodexProfileInput& in) {
  if (auto s = profiles::check_input_values(in); !s) return s;
  if (auto s = profiles::check_values(
          {{profiles::ValueKind::kKey, "图片 API Key", in.image_api_key.value_or("")},
           {profiles::ValueKind::kUrl, "图片 Base URL", in.image_base_url.value_or("")},
           {profiles::ValueKind::kModel, "供应商名称", in.provider_name.value_or("")}});
      !s)
    return s;
  const std::string mode = foundation::trim(in.auth_mode.value_or(""));
  if (mode.empty()) return Ok();
  return foundation::check_one_of("认证方式", mode, {kAuthModeAuthJson, kAuthModeOfficialQuota});
}

// Blank counts as not given: with the fallback "x", both a missing value and "  " give "x".
std::string auth_mode_or(const std::optional<std::string>& given, const std::string& fallback) {
  const std::string mode = foundation::trim(given.value_or(""));
  return mode.empty() ? fallback : mode;
}

// Has no default endpoint, unlike the profile's own URL. An empty result matters later:
// apply_codex_image_skill removes the skill when the image key or URL is empty.
std::string normalized_image_url(const std::optional<std::string>& url) {
  return url ? foundation::trim_base_url_or_default(*url, "") : std::string();
}

// What a switch may change, taken before its first write.
Result<profiles::FileSetSnapshot> take_codex_snapshot() {
  profiles::FileSetSnapshot s;
  s.record_folder(codex_image_skill_dir());
  // AGENTS.md and the two skill files are listed because apply_codex_image_skill can rewrite or
  // remove them. A file that can't be recorded ends the snapshot with an error instead of leaving
  // a gap in it.
  for (const fs::path& p :
       {codex_config_path(), codex_auth_path(), codex_models_path(), codex_agents_path(),
        codex_image_skill_dir() / "SKILL.md", codex_image_skill_script_path()}) {
    if (auto r = s.record_file(p); !r)
      return Err("读取 " + foundation::path_text(p) + " 失败，未切换: " + r.error());
  }
  // Installing the skill sets these variables and removing it deletes them, so they belong to the
  // snapshot as well.
  for (const char* name : {kImageApiKeyVar, kImageBaseUrlVar, kImageModelVar})
    s.record_variable(name);
  return s;
}

// Returns the message that refuses the switch, or nothing to let it go on. The profile's main key
// is tested first, so its message wins when neither key can be decrypted.
std::optional<std::string> refuse_foreign_keys(const CodexProfile& profile) {
  const std::string label = codex_profile_label(profile);
  if (auto m = foundation::undecryptable_key_message(profile.api_key, label)) return m;
  if (foundation::is_encrypted_key_text(profile.image_api_key)) {
    return label + "的图片 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换";
  }
  return std::nullopt;
}

Status write_profile_to_codex(const CodexProfile& profile, const CodexControlUrl& control_url) {
  // AGENTS.md is edited last: a file there that cannot be read stops the
  // switch before its first write.
  if (const fs::path agents = codex_agents_path(); internal::entry_exists(agents)) {
    // Only readability is tested and the text is dropped; sync_image_skill_agents_block reads the
    // file again when it edits it. A missing AGENTS.md passes.
    if (auto text = foundation::read_text_file(agents); !text)
      return Err("读取 Codex 全局指令失败: " + text.error());
  }
  if (auto s = apply_codex_profile_config(profile, profile.base_url, control_url); !s) return s;
  // Runs for profiles without image settings too, since that call then removes the skill a
  // previous profile installed.
  return apply_codex_image_skill(profile);
}

}  // namespace

std::mutex& codex_switch_lock() {
  static std::mutex m;
  return m;
}

Result<CodexProfile> new_codex_profile(const CodexProfileInput& input) {
  if (auto s = profiles::check_required(input.name, input.api_key); !s)
    return std::move(s).take_error();
  if (auto s = check_codex_values(input); !s) return std::move(s).take_error();
  CodexProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = foundation::trim(input.name);
  p.api_key = foundation::trim(input.api_key);
  p.base_url = normalized_base_url(input.base_url);
  p.auth_mode = auth_mode_or(input.auth_mode, default_auth_mode());
  p.wire_api = normalize_wire_api(input.wire_api.value_or(""));
  p.model = trimmed_or_empty(input.model);
  p.provider_name = trimmed_or_empty(input.provider_name);
  p.image_api_key = trimmed_or_empty(input.image_api_key);
  p.image_base_url = normalized_image_url(input.image_base_url);
  p.created_at = foundation::now_millis_string();
  // Starts inactive, so adding a profile does not replace the active one.
  p.is_active = false;
  return p;
}

Result<CodexProfile> add_codex_profile(const CodexProfileInput& input) {
  auto p = new_codex_profile(input);
  if (!p) return p;
  auto s = update_codex_profiles([&](CodexProfilesData& data) {
    data.profiles.push_back(*p);
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return p;
}

// Fields differ in how an omitted value is taken. Name and API key pass through updated_text
// together with the stored value, a blank auth mode or a missing wire_api keeps what is stored,
// and the other input fields are replaced: updating a profile that has model "m1" without sending
// a model leaves its model empty.
Result<CodexProfile> update_codex_profile(const std::string& id, const CodexProfileInput& input) {
  if (auto s = profiles::check_updated_name(input.name); !s) return std::move(s).take_error();
  if (auto s = check_codex_values(input); !s) return std::move(s).take_error();
  CodexProfile changed;
  auto s = update_codex_profiles([&](CodexProfilesData& data) -> Status {
    CodexProfile* found = profiles::find_by_id(data.profiles, id);
    if (found == nullptr) return Err("配置未找到");
    CodexProfile& p = *found;
    p.name = profiles::updated_text(p.name, input.name);
    p.api_key = profiles::updated_text(p.api_key, input.api_key);
    p.base_url = normalized_base_url(input.base_url);
    p.auth_mode = auth_mode_or(input.auth_mode, p.auth_mode);
    if (input.wire_api) p.wire_api = normalize_wire_api(*input.wire_api);
    p.model = trimmed_or_empty(input.model);
    p.provider_name = trimmed_or_empty(input.provider_name);
    p.image_api_key = trimmed_or_empty(input.image_api_key);
    p.image_base_url = normalized_image_url(input.image_base_url);
    // Copied out after the last edit, because `found` points into data that belongs to the
    // callback.
    changed = p;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return changed;
}

Status delete_codex_profile(const std::string& id) {
  return update_codex_profiles([&](CodexProfilesData& data) {
    // An unknown id is not reported: the callback returns Ok either way.
    profiles::remove_by_id(data.profiles, id);
    return Ok();
  });
}

Result<CodexProfilesData> reorder_codex_profiles(const std::vector<std::string>& ids) {
  CodexProfilesData result;
  auto s = update_codex_profiles([&](CodexProfilesData& data) {
    data.profiles = profiles::reorder_by_ids(std::move(data.profiles), ids);
    result = data;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return result;
}

Status switch_codex_profile(const std::string& id, const CodexControlUrl& control_url) {
  profiles::SwitchPlan<CodexProfilesData, CodexProfile> plan;
  plan.store = &codex_store();
  plan.lock = &codex_switch_lock();
  plan.key_check = refuse_foreign_keys;
  plan.take_snapshot = take_codex_snapshot;
  // Capturing control_url by reference works because the plan is local and ends with this call.
  plan.write = [&control_url](const CodexProfile& profile, profiles::SwitchRun&) {
    return write_profile_to_codex(profile, control_url);
  };
  plan.internal_error_prefix = "切换 Codex 配置时发生内部错误: ";
  plan.restore_failed = "；还原配置失败: ";
  auto run = profiles::run_switch(plan, id);
  if (!run) return std::move(run).take_error();
  return Ok();
}

std::optional<CodexSwitchWarning> codex_switch_warning(const std::string& id) {
  const CodexProfilesData data = load_codex_profiles();
  for (const CodexProfile& p : data.profiles) {
    if (p.id != id) continue;
    // Only a profile that would write the chat wire_api gets the warning; an unknown id falls
    // through to no warning.
    if (!writes_chat_wire_api(p)) return std::nullopt;
    return CodexSwitchWarning{
        "已切换，但当前版本的 Codex 不再支持 wire_api = \"chat\"（Chat Completions），启动时会报错"
        "退出。请在配置中改用 Responses 协议，或使用仍支持 Chat 的旧版 Codex。",
        "Switched, but current Codex versions no longer support wire_api = \"chat\" (Chat "
        "Completions) and stop at start. Change the profile to the Responses protocol, or use an "
        "older Codex that still supports it."};
  }
  return std::nullopt;
}

}  // namespace lumenhold::codex
