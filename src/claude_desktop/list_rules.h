// The fixed rules of the Claude Desktop profile list: the Official entry that
// the page always sees first but that is never stored, removal, reorder,
// the gateway's failover choice, the names an import must avoid, the name
// rule of add and update, and the program's entry in Claude Desktop's
// configuration-library index (`_meta.json`).
//
// Pure functions on values; ids compare byte for byte. Removals keep the
// order of what remains and remove every match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_desktop/profile.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_desktop {

inline constexpr std::string_view kOfficialProfileId = "claude-desktop-official";
inline constexpr std::string_view kOfficialProfileName = "Claude Official";
inline constexpr std::string_view kConfigLibraryEntryId = "00000000-0000-4000-8000-000000257890";
inline constexpr std::string_view kConfigLibraryEntryName = "Lumenhold";

using ProfileList = std::vector<ClaudeDesktopProfile>;

// The Official entry: official mode, "anthropic", every other text empty,
// createdAt "0".
ClaudeDesktopProfile official_claude_desktop_profile(bool is_active);

void remove_official_claude_desktop_entry(ProfileList& list);
void remove_claude_desktop_profile_by_id(ProfileList& list, std::string_view id);

// The list as the page sees it: stored Official records dropped, a fresh
// Official entry first, active exactly when no remaining record is.
ProfileList with_official_entry(ProfileList list);

// The ids of a reorder request without the Official id; duplicates and
// unknown ids stay.
std::vector<std::string> reorder_ids_without_official(const std::vector<std::string>& ids);

// For each id in order, the first record with that id not yet placed; then
// every record no id named, in its old order. Nothing is lost or doubled.
ProfileList reorder_claude_desktop_profiles_by_ids(const ProfileList& list,
                                                   const std::vector<std::string>& ids);

// The records, in list order, that back the primary up behind the gateway:
// another id, gateway mode with proxyFailover, and a base URL and key that
// are not blank. Copies keep their texts untrimmed.
ProfileList collect_gateway_failover_profiles(const ProfileList& list,
                                              const ClaudeDesktopProfile& primary);

std::vector<std::string> claude_desktop_profile_names(const ProfileList& list);

// Error "配置名称已存在" when another record (not `skip_id`) has the trimmed
// candidate as its name, A-Z folded to a-z and nothing else.
Status check_desktop_profile_name(const ProfileList& list, std::string_view candidate,
                                  std::optional<std::string_view> skip_id);

// `_meta.json`: `entries` is an array of objects with an `id`, `appliedId`
// names the one Claude Desktop applies.
// The `id` of the first object with a string `id`.
std::optional<std::string> first_config_library_entry_id(const foundation::Json& entries);
// The index with the program's entry once, at the end, and applied.
foundation::Json config_library_meta_with_entry(foundation::Json meta);
// The index without the program's entry; an `appliedId` that named it moves
// to the first remaining entry or goes; one naming another entry stays.
foundation::Json config_library_meta_without_entry(foundation::Json meta);

}  // namespace lumenhold::claude_desktop
