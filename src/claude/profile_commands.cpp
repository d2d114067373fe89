/*
 * Turns form input and imported records into checked Profile values and merges them into the
 * Claude Code store. Adding, editing, deleting and reordering run as callbacks of
 * update_claude_profiles, so load, change and save share one lock; form input is checked before
 * that lock is taken. new_profile holds the add's rules, and the record check and the import call
 * it too, only for its verdict. An import has two steps: prepare_claude_import reads and checks
 * without touching the store, and the closure it returns does the merge.
 */
#include "claude/profile_commands.h"

#include <filesystem>
#include <set>

#include "claude/proxy_routing.h"
#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "profiles/input_rules.h"

namespace lumenhold::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProxyLoopbackRefused =
    "Base URL 不能指向本机代理地址（127.0.0.1:代理端口），请填写上游服务商的地址";

// An absent value and a blank one both end as "", so neither check nor store has to tell them
// apart.
std::string trimmed_or_empty(const std::optional<std::string>& v) {
  return v ? foundation::trim(*v) : std::string();
}

// The checks a new or changed profile must pass before the store is read.
Status check_input(const ProfileInput& in, const std::string& format) {
  // A blank base URL passes for the "anthropic" format without takeover, because
  // apply_common_fields then hands over kDefaultAnthropicBaseUrl. `format` must already be
  // normalized, since it is compared exactly.
  const std::string base = foundation::trim(in.base_url);
  if (format == "openai_chat" && base.empty()) return Err("OpenAI 格式必须填写上游 Base URL");
  if (in.proxy_takeover.value_or(false) && base.empty())
    return Err("启用代理接管必须填写 Base URL");
  if (auto s = profiles::check_key_url_model(in.api_key, in.base_url, in.model_id.value_or("")); !s)
    return s;
  if (auto s = profiles::check_role_models(in.sonnet_model.value_or(""), in.opus_model.value_or(""),
                                           in.haiku_model.value_or(""));
      !s)
    return s;
  if (is_proxy_loopback_url(base)) return Err(kProxyLoopbackRefused);
  return Ok();
}

// Fields every save of the form replaces.
void apply_common_fields(Profile& p, const ProfileInput& in, const std::string& format) {
  p.base_url = foundation::trim_base_url_or_default(in.base_url, kDefaultAnthropicBaseUrl);
  p.model_id = trimmed_or_empty(in.model_id);
  p.sonnet_model = trimmed_or_empty(in.sonnet_model);
  p.opus_model = trimmed_or_empty(in.opus_model);
  p.haiku_model = trimmed_or_empty(in.haiku_model);
  p.api_format = format;
  // An absent flag is stored as false, so an edit that leaves it out switches the option off. Id,
  // name, key, active state and creation time are left to the callers.
  p.proxy_failover = in.proxy_failover.value_or(false);
  p.proxy_takeover = in.proxy_takeover.value_or(false);
}

// The add's checks and the record it would store, nothing saved.
Result<Profile> new_profile(const ProfileInput& in) {
  if (auto s = profiles::check_required(in.name, in.api_key); !s) return std::move(s).take_error();
  // Normalizing comes first because check_input demands a base URL for "openai_chat" only; an
  // absent or unknown format is judged and stored as "anthropic".
  const std::string format = normalize_claude_api_format(in.api_format.value_or(""));
  if (auto s = check_input(in, format); !s) return std::move(s).take_error();
  Profile p;
  p.id = foundation::new_uuid_v4();
  p.name = foundation::trim(in.name);
  p.api_key = foundation::trim(in.api_key);
  apply_common_fields(p, in, format);
  p.is_active = false;
  p.created_at = foundation::now_millis_string();
  return p;
}

}  // namespace

Result<Profile> add_profile(const ProfileInput& in) {
  auto made = new_profile(in);
  if (!made) return made;
  const Profile p = std::move(made).value();
  // The profile is complete before the lock is taken, so the callback only appends. Nothing here
  // compares it with stored profiles: the same input added twice gives two entries with different
  // ids.
  auto saved = update_claude_profiles([&](ProfilesData& data) {
    data.profiles.push_back(clone_claude_profile(p));
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return p;
}

Result<Profile> update_profile(const std::string& id, const ProfileInput& in) {
  if (auto s = profiles::check_updated_name(in.name); !s) return std::move(s).take_error();
  const std::string format = normalize_claude_api_format(in.api_format.value_or(""));
  if (auto s = check_input(in, format); !s) return std::move(s).take_error();
  Profile changed;
  // is_active and created_at stay as stored. Editing the active profile therefore keeps it active,
  // and the store's after-save hook can pass its new key and URL to a running proxy route.
  auto saved = update_claude_profiles([&](ProfilesData& data) -> Status {
    // Points into data.profiles, so the list must not grow or shrink while it is in use.
    Profile* it = profiles::find_by_id(data.profiles, id);
    if (it == nullptr) return Err("配置未找到");
    // A blank key keeps what is stored rather than erasing it.
    it->name = profiles::updated_text(it->name, in.name);
    it->api_key = profiles::updated_text(it->api_key, in.api_key);
    apply_common_fields(*it, in, format);
    // Copied out inside the callback because `data` is gone afterwards; the caller gets it only
    // once the save has succeeded.
    changed = clone_claude_profile(*it);
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return changed;
}

Status delete_profile(const std::string& id) {
  return update_claude_profiles([&](ProfilesData& data) {
    // Unlike update_profile, an id that matches nothing is not reported as an error here.
    profiles::remove_by_id(data.profiles, id);
    return Ok();
  });
}

Result<ProfilesData> reorder_profiles(const std::vector<std::string>& ids) {
  ProfilesData result;
  auto saved = update_claude_profiles([&](ProfilesData& data) {
    data.profiles = profiles::reorder_by_ids(std::move(data.profiles), ids);
    result = data;
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return result;
}

Status check_claude_records(const ProfilesData& doc) {
  for (std::size_t i = 0; i < doc.profiles.size(); ++i) {
    const Profile& p = doc.profiles[i];
    // The rules are meant for the plain key. One that cannot be decrypted here stays in its stored
    // form and is checked as that text.
    const std::string key = foundation::decrypt_api_key(p.api_key, "Claude 配置「" + p.name + "」");
    auto made = new_profile({.name = p.name,
                             .api_key = key,
                             .base_url = p.base_url,
                             .model_id = p.model_id,
                             .api_format = p.api_format,
                             .sonnet_model = p.sonnet_model,
                             .opus_model = p.opus_model,
                             .haiku_model = p.haiku_model,
                             .proxy_failover = p.proxy_failover,
                             .proxy_takeover = p.proxy_takeover});
    // Stops at the first refused record, whereas the import collects every refusal.
    if (!made) return Err(profiles::record_refusal(i, made.error()));
  }
  return Ok();
}

Result<profiles::PreparedImport> prepare_claude_import(std::string_view text) {
  auto doc = deserialize_profiles_data(text);
  if (!doc) return Err("文件格式无效");
  profiles::PreparedImport out;
  // Counted before the checks, so refused records are included: five in the file with one refused
  // gives records 5 and four left to add.
  out.records = doc->profiles.size();
  // The add's rules, each record on its own: one refused keeps no other out.
  std::vector<Profile> file;
  for (std::size_t i = 0; i < doc->profiles.size(); ++i) {
    Profile& p = doc->profiles[i];
    // An exported file holds encrypted keys; compare the plain key where
    // this machine can decrypt it, so a re-import is no duplicate.
    p.api_key = foundation::decrypt_api_key(p.api_key, "Claude 配置「" + p.name + "」");
    auto made = new_profile({.name = p.name,
                             .api_key = p.api_key,
                             .base_url = p.base_url,
                             .model_id = p.model_id,
                             .api_format = p.api_format,
                             .sonnet_model = p.sonnet_model,
                             .opus_model = p.opus_model,
                             .haiku_model = p.haiku_model,
                             .proxy_failover = p.proxy_failover,
                             .proxy_takeover = p.proxy_takeover});
    if (!made) {
      out.refused.push_back(profiles::file_record_refusal("Claude", i, made.error()));
      continue;
    }
    // The file's own record is kept, not `made`, which carries a fresh id and creation time.
    file.push_back(std::move(p));
  }
  // The closure owns the checked records, so it can run after this function has returned. Its loop
  // copies each one and leaves `file` intact.
  out.add = [file = std::move(file)]() -> Result<profiles::StoreImportCount> {
    profiles::StoreImportCount count;
    // Nothing new: the store is left as it was, not saved again.
    std::lock_guard lock(claude_store_lock());
    ProfilesData data = claude_store().load();
    // Held already: its key and base URL, or its name, as the add sees names.
    profiles::HeldProfiles held(data.profiles);
    std::set<std::string> ids;
    for (const Profile& q : data.profiles) ids.insert(q.id);
    for (Profile p : file) {
      if (held.holds(p)) {
        ++count.skipped;
        continue;
      }
      // `ids` grows with each added profile, so two records in the file sharing the id "a" do not
      // collide: the first keeps it if the store has no "a", the second gets a new one.
      if (p.id.empty() || ids.count(p.id) != 0) p.id = foundation::new_uuid_v4();
      // Registered at once, so a repeat later in the same file is skipped like one the store
      // already held.
      held.add(p);
      ids.insert(p.id);
      if (p.created_at.empty()) p.created_at = foundation::now_millis_string();
      // Only a switch makes a profile active.
      p.is_active = false;
      // Such a profile is still added, only named in the count. This has to come before the move
      // below empties p.
      if (foundation::is_encrypted_key_text(p.api_key)) count.unreadable.push_back(p.name);
      data.profiles.push_back(std::move(p));
      ++count.added;
    }
    if (count.added == 0) return count;
    if (Status saved = claude_store().save(data); !saved) return std::move(saved).take_error();
    return count;
  };
  return out;
}

}  // namespace lumenhold::claude
