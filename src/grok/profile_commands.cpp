/*
 * Profile edits change the JSON store, while a switch also rewrites the CLI's config.toml and sets
 * user environment variables. Add, update, delete and reorder each pass a callback to
 * update_grok_profiles, which loads, changes and saves under the store lock; input is checked
 * before that, so refused input leaves the store unread. A switch fills a plan with the store, the
 * switch lock, a snapshot function and a write function, and run_switch drives them. Inside the
 * write, config.toml goes before the variables, and the broadcast comes last.
 */
#include "grok/profile_commands.h"

#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "foundation/url.h"
#include "grok/config_writer.h"
#include "platform/user_env.h"
#include "profiles/input_rules.h"
#include "profiles/switch_runner.h"

namespace lumenhold::grok {

namespace fs = std::filesystem;

namespace {

// The snapshot and the write both loop over these arrays, so a name added here is recorded and
// written alike. The status reader spells the same names out for itself and needs the same change.
constexpr const char* kKeyVars[] = {"XAI_API_KEY", "GROK_API_KEY"};
constexpr const char* kBaseUrlVars[] = {"XAI_BASE_URL", "GROK_BASE_URL"};
constexpr const char* kModelVar = "XAI_MODEL";

std::string trimmed_or_empty(const std::optional<std::string>& v) {
  return v ? foundation::trim(*v) : std::string();
}

// Records what write_grok_config may touch, before it runs. A config.toml that cannot be recorded
// ends the switch here, since it could not be put back later.
Result<profiles::FileSetSnapshot> take_grok_snapshot() {
  profiles::FileSetSnapshot s;
  s.record_folder(grok_dir());
  if (auto r = s.record_file(grok_config_path()); !r)
    return Err("读取 ~/.grok/config.toml 失败: " + r.error());
  // Each variable that the write sets or deletes has to be recorded here; one left out would keep
  // its new value after a failed switch.
  for (const char* name : kKeyVars) s.record_variable(name);
  for (const char* name : kBaseUrlVars) s.record_variable(name);
  s.record_variable(kModelVar);
  return s;
}

// The file's text, "" when there is none. A file that cannot be read as
// UTF-8 stops the switch: rewriting it would lose the user's settings.
Result<std::string> read_current_config() {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and goes on to the read instead of passing for a missing file.
  if (!fs::exists(fs::symlink_status(grok_config_path(), ec))) return std::string();
  auto text = foundation::read_text_file(grok_config_path());
  if (!text) return Err("读取 ~/.grok/config.toml 失败: " + text.error());
  return std::move(text).value();
}

// Returns at the first step that fails and undoes nothing itself: the snapshot in the switch plan
// covers the steps already done.
Status write_grok_config(const GrokProfile& profile) {
  // This early read is for checking only. A file that is unreadable or not valid TOML stops the
  // switch before ~/.grok is created; the text that gets edited is read again inside the merge.
  auto current = read_current_config();
  if (!current) return std::move(current).take_error();
  // The line editor would report success on a file the CLI cannot read.
  if (Status parsed = foundation::check_toml_document(*current); !parsed)
    return Err("解析配置 ~/.grok/config.toml 失败，未切换: " + parsed.error());
  if (auto made = foundation::create_folders(grok_dir()); !made)
    return Err("创建 ~/.grok 目录失败: " + made.error());
  const GrokManagedValues v = managed_values(profile);
  // The CLI may write the file too: the values go into what it holds at the
  // write.
  bool read_ok = false;
  Status written = foundation::merge_into_file(
      grok_config_path(),
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        // Reset at the start of each call, so that a true left by an earlier call cannot hide a
        // read or parse error of this one.
        read_ok = false;
        std::string text;
        if (read.error || (read.bytes && !foundation::is_valid_utf8(*read.bytes)))
          return Err("读取 ~/.grok/config.toml 失败: " +
                     read.error.value_or("stream did not contain valid UTF-8"));
        // With neither an error nor bytes there is no file yet; text stays empty and the editor
        // builds the file from nothing.
        if (read.bytes) text = *read.bytes;
        if (Status parsed = foundation::check_toml_document(text); !parsed)
          return Err("解析配置 ~/.grok/config.toml 失败，未切换: " + parsed.error());
        read_ok = true;
        return std::optional<std::string>(grok_config_with(text, v));
      },
      foundation::Secrecy::kSecret);
  // When read_ok is false the callback refused, and its message already names the file and the
  // cause. When it is true the text was ready and the write itself failed, so the write prefix is
  // added.
  if (!written) return read_ok ? Err("写入 ~/.grok/config.toml 失败: " + written.error()) : written;
  foundation::log_info("[grok] 已写入 ~/.grok/config.toml model=" + v.model +
                       " base_url=" + v.base_url + " api_backend=" + v.api_backend);

  // Both base-URL variables get what config.toml got, so the CLI sees one URL.
  for (const char* name : kKeyVars)
    if (auto s = platform::set_user_env_var(name, profile.api_key); !s) return s;
  for (const char* name : kBaseUrlVars)
    if (auto s = platform::set_user_env_var(name, v.base_url); !s) return s;
  // Taken from the profile and not from v, so that an empty model still shows as empty here.
  // XAI_MODEL is then deleted if it exists, or it would go on naming the model of the profile used
  // before.
  const std::string model = foundation::trim(profile.model);
  if (!model.empty()) {
    if (auto s = platform::set_user_env_var(kModelVar, model); !s) return s;
  } else if (platform::read_user_env_var(kModelVar)) {
    if (auto s = platform::delete_user_env_var(kModelVar); !s) return s;
  }
  // Sent once, after all variables are set; a failed step above returns without it.
  platform::broadcast_environment_change();
  return Ok();
}

}  // namespace

// A function-local static, so the mutex exists from the first call on, whichever caller comes
// first.
std::mutex& grok_switch_lock() {
  static std::mutex m;
  return m;
}

// Add and the import of an exported file both build their profile here, so both follow the same
// checks and defaults.
Result<GrokProfile> new_grok_profile(const GrokProfileInput& input) {
  const profiles::InputRules& rules = kGrokInputRules;
  if (auto s = profiles::check_required(input.name, input.api_key); !s)
    return std::move(s).take_error();
  if (auto s = profiles::check_input_values(input); !s) return std::move(s).take_error();
  GrokProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = foundation::trim(input.name);
  p.api_key = foundation::trim(input.api_key);
  p.base_url = profiles::added_base_url(rules, input.base_url);
  p.model = trimmed_or_empty(input.model);
  // A missing backend becomes empty text, which normalizes to "chat_completions".
  p.api_backend = normalize_api_backend(input.api_backend.value_or(""));
  p.is_active = false;
  p.created_at = foundation::now_millis_string();
  return p;
}

Result<GrokProfile> add_grok_profile(const GrokProfileInput& input) {
  auto p = new_grok_profile(input);
  if (!p) return p;
  auto s = update_grok_profiles([&](GrokProfilesData& data) {
    // Appended, so a new profile comes last in the stored order.
    data.profiles.push_back(*p);
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return p;
}

// An unknown id makes the callback return an error, which stops the update before the save.
Result<GrokProfile> update_grok_profile(const std::string& id, const GrokProfileInput& input) {
  if (auto s = profiles::check_updated_name(input.name); !s) return std::move(s).take_error();
  if (auto s = profiles::check_input_values(input); !s) return std::move(s).take_error();
  GrokProfile changed;
  auto s = update_grok_profiles([&](GrokProfilesData& data) -> Status {
    GrokProfile* found = profiles::find_by_id(data.profiles, id);
    if (found == nullptr) return Err("配置未找到");
    GrokProfile& p = *found;
    const profiles::InputRules& rules = kGrokInputRules;
    p.name = profiles::updated_text(p.name, input.name);
    p.api_key = profiles::updated_text(p.api_key, input.api_key);
    p.base_url = profiles::updated_base_url(rules, p.base_url, input.base_url);
    // Unlike the other fields, a missing model clears the stored one. A missing backend on the
    // next line keeps what is there.
    p.model = trimmed_or_empty(input.model);
    if (input.api_backend) p.api_backend = normalize_api_backend(*input.api_backend);
    // Copied while data is still alive; found points into its vector and must not be used after
    // the callback.
    changed = p;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return changed;
}

Status delete_grok_profile(const std::string& id) {
  return update_grok_profiles([&](GrokProfilesData& data) {
    profiles::remove_by_id(data.profiles, id);
    return Ok();
  });
}

Result<GrokProfilesData> reorder_grok_profiles(const std::vector<std::string>& ids) {
  GrokProfilesData result;
  auto s = update_grok_profiles([&](GrokProfilesData& data) {
    // The list is moved out and the reordered one assigned back. The copy for the caller is taken
    // after that, so it shows the new order.
    data.profiles = profiles::reorder_by_ids(std::move(data.profiles), ids);
    result = data;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return result;
}

// Blocks on nothing of its own: the plan only holds pointers and functions, and run_switch decides
// when each is used. The store and the lock are statics, so the pointers outlive the plan.
Status switch_grok_profile(const std::string& id) {
  profiles::SwitchPlan<GrokProfilesData, GrokProfile> plan;
  plan.store = &grok_store();
  plan.lock = &grok_switch_lock();
  plan.busy_error = kGrokSwitchBusyText;
  // The label puts the profile's name into the message, so the user can tell which key has to be
  // entered again.
  plan.key_check = [](const GrokProfile& p) {
    return foundation::undecryptable_key_message(p.api_key, grok_profile_label(p));
  };
  plan.take_snapshot = take_grok_snapshot;
  plan.write = [](const GrokProfile& p, profiles::SwitchRun&) { return write_grok_config(p); };
  plan.internal_error_prefix = "切换 Grok 配置时发生内部错误: ";
  plan.restore_failed = "；还原配置失败: ";
  auto run = profiles::run_switch(plan, id);
  // The successful result's value is dropped, because callers need only success or the error.
  if (!run) return std::move(run).take_error();
  return Ok();
}

}  // namespace lumenhold::grok
