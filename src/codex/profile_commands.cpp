#include "codex/profile_commands.h"

#include <algorithm>
#include <system_error>

#include "claude/backups.h"
#include "codex/config_writer.h"
#include "codex/image_skill.h"
#include "codex/internal/entry_exists.h"
#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/user_env.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;

namespace {

std::function<Status()>& switch_fault() {
  static std::function<Status()> f;
  return f;
}

std::string trimmed_or_empty(const std::optional<std::string>& v) {
  return v ? foundation::trim(*v) : std::string();
}

std::string normalized_base_url(const std::string& url) {
  return foundation::trim_base_url_or_default(url, kDefaultCodexBaseUrl);
}

std::string normalized_image_url(const std::optional<std::string>& url) {
  return url ? foundation::trim_base_url_or_default(*url, "") : std::string();
}

// What a switch may change, taken before its first write.
class CodexSnapshot {
 public:
  static Result<CodexSnapshot> take() {
    CodexSnapshot s;
    s.skill_dir_existed_ = internal::entry_exists(codex_image_skill_dir());
    for (const fs::path& p :
         {codex_config_path(), codex_auth_path(), codex_models_path(), codex_agents_path(),
          codex_image_skill_dir() / "SKILL.md", codex_image_skill_script_path()}) {
      File f{p, std::nullopt, fs::perms::none};
      if (internal::entry_exists(p)) {
        auto bytes = foundation::read_file(p);
        if (!bytes)
          return Err("读取 " + foundation::path_text(p) + " 失败，未切换: " + bytes.error());
        f.bytes = std::move(bytes).value();
        std::error_code ec;
        f.perms = fs::status(p, ec).permissions();
      }
      s.files_.push_back(std::move(f));
    }
    for (const char* name : {kImageApiKeyVar, kImageBaseUrlVar, kImageModelVar}) {
      s.vars_.push_back({name, platform::read_user_env_var(name)});
    }
    return s;
  }

  // Puts every file and variable back; the first error is reported, the
  // other items are still restored.
  Status restore() const {
    std::string first_error;
    auto note = [&](const std::string& e) {
      if (first_error.empty()) first_error = e;
    };
    if (!skill_dir_existed_) {
      std::error_code ec;
      fs::remove_all(codex_image_skill_dir(), ec);
      if (ec) note(foundation::os_error_text(ec));
    }
    for (const auto& f : files_) {
      std::error_code ec;
      if (f.bytes) {
        fs::create_directories(f.path.parent_path(), ec);
        if (ec) {
          note(foundation::os_error_text(ec));
          continue;
        }
        // Written private first, then given back the mode it had.
        if (auto s = foundation::write_file_atomic(f.path, *f.bytes, foundation::Secrecy::kSecret);
            !s) {
          note(s.error());
          continue;
        }
        if (f.perms != fs::perms::none && f.perms != fs::perms::unknown)
          fs::permissions(f.path, f.perms, ec);
      } else if (internal::entry_exists(f.path)) {
        fs::remove(f.path, ec);
        if (ec) note(foundation::os_error_text(ec));
      }
    }
    for (const auto& v : vars_) {
      auto s = v.value ? platform::set_user_env_var(v.name, *v.value)
                       : platform::delete_user_env_var(v.name);
      if (!s) note(s.error());
    }
    platform::broadcast_environment_change();
    if (!first_error.empty()) return Err(first_error);
    return Ok();
  }

 private:
  struct File {
    fs::path path;
    std::optional<std::string> bytes;  // nullopt: the file was absent
    fs::perms perms;
  };
  struct Var {
    std::string name;
    std::optional<std::string> value;
  };
  bool skill_dir_existed_ = false;
  std::vector<File> files_;
  std::vector<Var> vars_;
};

Status write_profile_to_codex(const CodexProfile& profile) {
  if (auto s = apply_codex_profile_config(profile, profile.base_url); !s) return s;
  if (switch_fault()) {
    if (auto s = switch_fault()(); !s) return s;
  }
  return apply_codex_image_skill(profile);
}

}  // namespace

std::mutex& codex_switch_lock() {
  static std::mutex m;
  return m;
}

Result<CodexProfile> add_codex_profile(const CodexProfileInput& input) {
  const std::string name = foundation::trim(input.name);
  const std::string key = foundation::trim(input.api_key);
  if (name.empty() || key.empty()) return Err("配置名称和 API Key 都必须填写");
  CodexProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = name;
  p.api_key = key;
  p.base_url = normalized_base_url(input.base_url);
  p.auth_mode = input.auth_mode ? *input.auth_mode : default_auth_mode();
  p.wire_api = normalize_wire_api(input.wire_api.value_or(""));
  p.model = trimmed_or_empty(input.model);
  p.provider_name = trimmed_or_empty(input.provider_name);
  p.image_api_key = trimmed_or_empty(input.image_api_key);
  p.image_base_url = normalized_image_url(input.image_base_url);
  p.created_at = foundation::now_millis_string();
  p.is_active = false;
  auto s = update_codex_profiles([&](CodexProfilesData& data) {
    data.profiles.push_back(p);
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return p;
}

Result<CodexProfile> update_codex_profile(const std::string& id, const CodexProfileInput& input) {
  CodexProfile changed;
  auto s = update_codex_profiles([&](CodexProfilesData& data) -> Status {
    auto it = std::find_if(data.profiles.begin(), data.profiles.end(),
                           [&](const auto& p) { return p.id == id; });
    if (it == data.profiles.end()) return Err("配置未找到");
    CodexProfile& p = *it;
    if (!input.name.empty()) p.name = foundation::trim(input.name);
    if (!input.api_key.empty()) p.api_key = foundation::trim(input.api_key);
    p.base_url = normalized_base_url(input.base_url);
    if (input.auth_mode && !foundation::trim(*input.auth_mode).empty())
      p.auth_mode = foundation::trim(*input.auth_mode);
    if (input.wire_api) p.wire_api = normalize_wire_api(*input.wire_api);
    p.model = trimmed_or_empty(input.model);
    p.provider_name = trimmed_or_empty(input.provider_name);
    p.image_api_key = trimmed_or_empty(input.image_api_key);
    p.image_base_url = normalized_image_url(input.image_base_url);
    changed = p;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return changed;
}

Status delete_codex_profile(const std::string& id) {
  return update_codex_profiles([&](CodexProfilesData& data) {
    std::erase_if(data.profiles, [&](const CodexProfile& p) { return p.id == id; });
    return Ok();
  });
}

Result<CodexProfilesData> reorder_codex_profiles(const std::vector<std::string>& ids) {
  CodexProfilesData result;
  auto s = update_codex_profiles([&](CodexProfilesData& data) {
    data.profiles = reorder_codex_profile_list(data.profiles, ids);
    result = data;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return result;
}

Status switch_codex_profile(const std::string& id) {
  std::lock_guard switch_lock(codex_switch_lock());
  std::lock_guard store_lock(codex_store_lock());
  CodexProfilesData data = load_codex_profiles();
  auto it = std::find_if(data.profiles.begin(), data.profiles.end(),
                         [&](const auto& p) { return p.id == id; });
  if (it == data.profiles.end()) return Err("配置未找到");
  const CodexProfile profile = clone_codex_profile(*it);
  const std::string label = codex_profile_label(profile);
  if (auto m = foundation::undecryptable_key_message(profile.api_key, label)) return Err(*m);
  if (foundation::is_encrypted_key_text(profile.image_api_key)) {
    return Err(label +
               "的图片 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换");
  }

  claude::auto_backup_configs();
  auto snapshot = CodexSnapshot::take();
  if (!snapshot) return std::move(snapshot).take_error();

  Status outcome = write_profile_to_codex(profile);
  if (outcome) {
    for (auto& p : data.profiles) p.is_active = p.id == id;
    outcome = save_codex_profiles(data);
  }
  if (outcome) return Ok();
  if (auto r = snapshot->restore(); !r)
    return Err(outcome.error() + "；还原配置失败: " + r.error());
  return outcome;
}

void set_codex_switch_fault_for_tests(std::function<Status()> fault) {
  switch_fault() = std::move(fault);
}

}  // namespace lumenhold::codex
