/*
 * Each change here is a read-modify-write cycle on the whole profile list: take the store's lock,
 * load the list, check and alter it in memory, then write all of it back. A check that fails
 * returns before the write, so half-made changes die with the local list. Adding checks its input
 * before taking the lock, while updating must wait, because it merges the input with the stored
 * record. Reordering and both imports take the Official entry out of the loaded list first, and
 * where a list is returned to the page, the entry is put back only in that reply.
 */
#include "claude_desktop/profile_commands.h"

#include <algorithm>
#include <mutex>

#include "claude_desktop/list_rules.h"
#include "claude_desktop/profile_store.h"
#include "claude_desktop/validation.h"
#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/profile_names.h"
#include "profiles/input_rules.h"

namespace lumenhold::claude_desktop {

namespace {

// A change is one strict read and one write; the lock keeps this program's
// own changes from interleaving between the two.
std::unique_lock<std::recursive_mutex> change_lock() {
  // The caller must keep the returned lock in a named variable until its write is done; a
  // discarded temporary would unlock at once. The mutex is recursive, so a thread that already
  // holds it can take it again.
  return std::unique_lock(claude_desktop_store().mutex());
}

// Reports only the first failure, with key, URL and model id ahead of the role models. It takes
// the input and not the record, so on an edit with a blank key it sees the blank, not the stored
// key that replaces it.
Status check_desktop_values(const ClaudeDesktopProfileInput& in) {
  if (auto s = profiles::check_key_url_model(in.api_key, in.base_url, in.model_id); !s) return s;
  return profiles::check_role_models(in.sonnet_model, in.opus_model, in.haiku_model);
}

}  // namespace

ClaudeDesktopProfilesData get_claude_desktop_profiles() {
  return {with_official_entry(load_claude_desktop_profiles_or_empty())};
}

Result<ClaudeDesktopProfile> new_claude_desktop_profile(const ClaudeDesktopProfileInput& input) {
  // Tested before a record is built, so an Official request gets this message whatever else is
  // wrong with the input.
  if (input.connection_mode == ConnectionMode::kOfficial) return Err("不能创建 Official 配置");
  ClaudeDesktopProfile record = build_claude_desktop_profile(input);
  if (auto s = validate_claude_desktop_profile(record); !s) return std::move(s).take_error();
  if (auto s = check_desktop_values(input); !s) return std::move(s).take_error();
  return record;
}

Result<ClaudeDesktopProfile> add_claude_desktop_profile(const ClaudeDesktopProfileInput& input) {
  // Done before the lock and the read, so bad input is refused without touching the store.
  auto made = new_claude_desktop_profile(input);
  if (!made) return made;
  ClaudeDesktopProfile record = std::move(made).value();
  auto lock = change_lock();
  auto list = load_claude_desktop_profiles();
  if (!list) return std::move(list).take_error();
  // No id is passed because the new record is not in the list yet, so no stored record is the one
  // being edited.
  if (auto s = check_desktop_profile_name(*list, record.name, std::nullopt); !s)
    return std::move(s).take_error();
  list->push_back(record);
  if (auto s = write_claude_desktop_profiles(*list); !s) return std::move(s).take_error();
  return record;
}

Result<ClaudeDesktopProfile> update_claude_desktop_profile(std::string_view id,
                                                           const ClaudeDesktopProfileInput& input) {
  if (id == kOfficialProfileId || input.connection_mode == ConnectionMode::kOfficial)
    return Err("Official 配置不能编辑");
  // Held from the load to the write, so the merge below works on the same list that is saved.
  auto lock = change_lock();
  auto list = load_claude_desktop_profiles();
  if (!list) return std::move(list).take_error();
  if (auto s = check_desktop_profile_name(*list, input.name, id); !s)
    return std::move(s).take_error();
  // Points into `list`, so nothing may be added, removed or moved there until the merged record
  // has been written through it.
  ClaudeDesktopProfile* stored = profiles::find_by_id(*list, id);
  if (!stored) return Err("配置未找到");
  // The builder returns a fresh, inactive record with a new id and time. The three stored values
  // must be copied back, or an edit would change the profile's identity and drop its active mark.
  ClaudeDesktopProfile merged = build_claude_desktop_profile(input);
  merged.id = stored->id;
  merged.created_at = stored->created_at;
  merged.is_active = stored->is_active;
  // Must come before the validation, which then judges the key that will really be stored.
  if (merged.api_key.empty()) merged.api_key = stored->api_key;
  if (auto s = validate_claude_desktop_profile(merged); !s) return std::move(s).take_error();
  if (auto s = check_desktop_values(input); !s) return std::move(s).take_error();
  *stored = merged;
  if (auto s = write_claude_desktop_profiles(*list); !s) return std::move(s).take_error();
  return merged;
}

Status delete_claude_desktop_profile(std::string_view id) {
  if (id == kOfficialProfileId) return Err("Official 配置不能删除");
  auto lock = change_lock();
  auto list = load_claude_desktop_profiles();
  if (!list) return std::move(list).take_error();
  const ClaudeDesktopProfile* stored = profiles::find_by_id(*list, id);
  if (!stored) return Err("配置未找到");
  // `stored` is last used here; the removal below changes the list it points into.
  if (stored->is_active) return Err("当前启用的配置不能删除，请先切换到其他配置");
  remove_claude_desktop_profile_by_id(*list, id);
  return write_claude_desktop_profiles(*list);
}

Result<ClaudeDesktopProfilesData> reorder_claude_desktop_profiles(
    const std::vector<std::string>& ids) {
  auto lock = change_lock();
  auto list = load_claude_desktop_profiles();
  if (!list) return std::move(list).take_error();
  remove_official_claude_desktop_entry(*list);
  // The Official entry is left out of both the stored list and the requested ids, so the two are
  // matched on ordinary profiles alone.
  ProfileList ordered =
      reorder_claude_desktop_profiles_by_ids(*list, reorder_ids_without_official(ids));
  if (auto s = save_claude_desktop_profiles(ordered); !s) return std::move(s).take_error();
  return ClaudeDesktopProfilesData{with_official_entry(std::move(ordered))};
}

Result<ClaudeDesktopProfilesData> import_claude_profiles_to_desktop(
    const std::vector<ClaudeCodeProfileCopy>& sources) {
  auto lock = change_lock();
  auto list = load_claude_desktop_profiles();
  if (!list) return std::move(list).take_error();
  remove_official_claude_desktop_entry(*list);
  // Grows with each copy made below, so two sources that share a name also get different names
  // from each other.
  std::vector<std::string> names = claude_desktop_profile_names(*list);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ClaudeCodeProfileCopy& source = sources[i];
    // Counts from one: `sources[0]` is reported as number 1.
    const std::string which = "Claude Code 中第 " + std::to_string(i + 1) + " 个配置";
    const std::string limit =
        std::to_string(profiles::kMaxProfileNameChars) + " 个字符，未导入任何配置";
    if (!profiles::check_profile_name(source.name)) return Err(which + "的名称超过 " + limit);
    ClaudeDesktopProfile p;
    p.id = foundation::new_uuid_v4();
    p.name = foundation::unique_profile_name(names, source.name);
    // A second length check is needed because the suffix that makes a name unique also makes it
    // longer. Returning here drops the copies already appended, since they exist only in memory
    // until the save after the loop.
    if (!profiles::check_profile_name(p.name))
      return Err(which + "与已有配置重名，加上序号后名称超过 " + limit);
    names.push_back(p.name);
    p.api_key = source.api_key;
    p.base_url = source.base_url;
    // `||` binds tighter than `?:`, so either condition alone selects the gateway. For example,
    // format "anthropic" without takeover gives direct, and the same format with takeover gives
    // gateway. The test reads the format as stored, while the record keeps the normalized one.
    p.connection_mode = source.proxy_takeover || source.api_format == "openai_chat"
                            ? ConnectionMode::kGateway
                            : ConnectionMode::kDirect;
    p.api_format = source.normalized_api_format;
    p.model_id = source.model_id;
    p.sonnet_model = source.sonnet_model;
    p.opus_model = source.opus_model;
    p.haiku_model = source.haiku_model;
    p.proxy_failover = source.proxy_failover;
    p.created_at = foundation::now_millis_string();
    list->push_back(std::move(p));
  }
  if (auto s = save_claude_desktop_profiles(*list); !s) return std::move(s).take_error();
  return ClaudeDesktopProfilesData{with_official_entry(std::move(*list))};
}

Result<profiles::StoreImportCount> add_exported_claude_desktop_profiles(
    const std::vector<ClaudeDesktopProfile>& records) {
  auto lock = change_lock();
  auto list = load_claude_desktop_profiles();
  if (!list) return std::move(list).take_error();
  remove_official_claude_desktop_entry(*list);
  profiles::StoreImportCount count;
  for (const ClaudeDesktopProfile& record : records) {
    const bool unreadable = foundation::is_encrypted_key_text(record.api_key);
    // The list includes records appended earlier in this loop, so a duplicate within the import
    // itself is skipped too.
    const bool held = std::any_of(list->begin(), list->end(), [&](const ClaudeDesktopProfile& q) {
      if (q.api_key == record.api_key && q.base_url == record.base_url) return true;
      // The same profile exported again: its key is encrypted anew each time.
      return profiles::same_profile_name(q.name, record.name) && q.base_url == record.base_url &&
             q.connection_mode == record.connection_mode && q.model_id == record.model_id &&
             unreadable && foundation::is_encrypted_key_text(q.api_key);
    });
    if (held) {
      ++count.skipped;
      continue;
    }
    ClaudeDesktopProfile p = record;
    // The add's name rule: no other record has the name, letter case aside.
    std::string name = p.name;
    // The suffix is always put on the original name, so suffixes do not pile up. With "Work" and
    // "Work (2)" taken, n = 2 fails and n = 3 gives "Work (3)".
    for (int n = 2; !check_desktop_profile_name(*list, name, std::nullopt); ++n)
      name = p.name + " (" + std::to_string(n) + ")";
    if (!profiles::check_profile_name(name))
      return Err("配置「" + p.name + "」与已有配置重名，加上序号后名称超过 " +
                 std::to_string(profiles::kMaxProfileNameChars) + " 个字符，未导入任何配置");
    p.name = std::move(name);
    // Reports the name after any renaming, so it matches the record in the list.
    if (unreadable) count.unreadable.push_back(p.name);
    list->push_back(std::move(p));
    ++count.added;
  }
  // With no records, or only ones already held, the store file is not rewritten.
  if (count.added == 0) return count;
  if (auto s = save_claude_desktop_profiles(*list); !s) return std::move(s).take_error();
  return count;
}

}  // namespace lumenhold::claude_desktop
