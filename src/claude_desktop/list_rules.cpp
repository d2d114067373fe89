/*
 * Shapes the profile list for display, reordering and gateway failover, and edits the index of
 * Claude Desktop's configuration library. Nothing here reads or writes a file: callers pass values
 * in and store the result. The two config_library_meta functions share one path: copy the entries
 * out, drop the program's own, then put the array back, so the index's other keys and other
 * programs' entries survive.
 */
#include "claude_desktop/list_rules.h"

#include <algorithm>

#include "foundation/text.h"
#include "profiles/profile_store.h"

namespace lumenhold::claude_desktop {

using foundation::Json;

ClaudeDesktopProfile official_claude_desktop_profile(bool is_active) {
  ClaudeDesktopProfile p;
  p.id = std::string(kOfficialProfileId);
  p.name = std::string(kOfficialProfileName);
  p.connection_mode = ConnectionMode::kOfficial;
  p.api_format = "anthropic";
  p.is_active = is_active;
  p.created_at = "0";
  return p;
}

void remove_claude_desktop_profile_by_id(ProfileList& list, std::string_view id) {
  profiles::remove_by_id(list, id);
}

void remove_official_claude_desktop_entry(ProfileList& list) {
  remove_claude_desktop_profile_by_id(list, kOfficialProfileId);
}

ProfileList with_official_entry(ProfileList list) {
  // Stored Official records go first, so an active flag on one of them does not count: a list
  // whose only active record was Official ends with the fresh entry active.
  remove_official_claude_desktop_entry(list);
  const bool none_active =
      std::none_of(list.begin(), list.end(), [](const auto& p) { return p.is_active; });
  list.insert(list.begin(), official_claude_desktop_profile(none_active));
  return list;
}

std::vector<std::string> reorder_ids_without_official(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (id != kOfficialProfileId) out.push_back(id);
  return out;
}

ProfileList reorder_claude_desktop_profiles_by_ids(const ProfileList& list,
                                                   const std::vector<std::string>& ids) {
  return profiles::reorder_by_ids(list, ids);
}

ProfileList collect_gateway_failover_profiles(const ProfileList& list,
                                              const ClaudeDesktopProfile& primary) {
  ProfileList out;
  for (const auto& p : list) {
    // Skipped by id, so the primary's own record in the list does not become its backup.
    if (p.id == primary.id) continue;
    if (p.connection_mode != ConnectionMode::kGateway || !p.proxy_failover) continue;
    if (foundation::trim(p.base_url).empty()) continue;
    if (foundation::trim(p.api_key).empty()) continue;
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> claude_desktop_profile_names(const ProfileList& list) {
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const auto& p : list) names.push_back(p.name);
  return names;
}

namespace {

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Adding 32 turns 'A' (65) into 'a' (97); the bytes of non-ASCII letters must match exactly.
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool is_program_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("id");
  return it != entry.end() && it->is_string() &&
         it->get_ref<const std::string&>() == kConfigLibraryEntryId;
}

// Returns a copy, so meta stays as it was until the caller puts the array back; a missing or
// non-array `entries` gives an empty one.
Json entries_of(const Json& meta) {
  if (meta.is_object()) {
    auto it = meta.find("entries");
    if (it != meta.end() && it->is_array()) return *it;
  }
  return Json::array();
}

// Removes every object whose `id` is the string kConfigLibraryEntryId.
void remove_config_library_entry(Json& entries) {
  if (!entries.is_array()) return;
  Json kept = Json::array();
  for (auto& e : entries)
    if (!is_program_entry(e)) kept.push_back(std::move(e));
  entries = std::move(kept);
}

}  // namespace

Status check_desktop_profile_name(const ProfileList& list, std::string_view candidate,
                                  std::optional<std::string_view> skip_id) {
  // Only the candidate is trimmed; a stored name is compared as it stands. " Work " therefore
  // collides with a stored "work".
  const std::string name = foundation::trim(candidate);
  for (const auto& p : list) {
    // Lets an update keep the record's own name.
    if (skip_id && *skip_id == p.id) continue;
    if (equal_ascii_folded(p.name, name)) return Err("配置名称已存在");
  }
  return Ok();
}

std::optional<std::string> first_config_library_entry_id(const Json& entries) {
  if (!entries.is_array()) return std::nullopt;
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("id");
    if (it != e.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

Json config_library_meta_with_entry(Json meta) {
  // An index that is no object, such as null, is replaced by an empty one, since the keys set
  // below need an object.
  if (!meta.is_object()) meta = Json::object();
  Json entries = entries_of(meta);
  // Removing before appending keeps a repeated call from adding a second entry.
  remove_config_library_entry(entries);
  entries.push_back(Json{{"id", std::string(kConfigLibraryEntryId)},
                         {"name", std::string(kConfigLibraryEntryName)}});
  meta["entries"] = std::move(entries);
  meta["appliedId"] = std::string(kConfigLibraryEntryId);
  return meta;
}

Json config_library_meta_without_entry(Json meta) {
  if (!meta.is_object()) meta = Json::object();
  Json entries = entries_of(meta);
  remove_config_library_entry(entries);
  auto applied = meta.find("appliedId");
  const bool ours = applied != meta.end() && applied->is_string() &&
                    applied->get_ref<const std::string&>() == kConfigLibraryEntryId;
  if (ours) {
    // The program's entry is already out of `entries`, so the id found belongs to another: from
    // [ours, A] it is A; from [ours] alone there is none and the key goes, so it cannot name a
    // removed entry.
    if (auto first = first_config_library_entry_id(entries))
      meta["appliedId"] = *first;
    else
      meta.erase("appliedId");
  }
  meta["entries"] = std::move(entries);
  return meta;
}

}  // namespace lumenhold::claude_desktop
