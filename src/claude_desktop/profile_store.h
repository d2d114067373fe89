// The Claude Desktop profile store: `claude_desktop_profiles.json` in the
// data directory, on the shared profiles layer.
//
// Keys are plain in memory and encrypted on the way to disk. Two reads: the
// lenient one (the page's list, never fails: absent or damaged reads as no
// profile) and the strict one every change starts from, which refuses a file
// it cannot read, so that no change ever writes over it (a damaged one is
// kept aside by the save).
#pragma once

#include <filesystem>
#include <string>

#include "claude_desktop/list_rules.h"
#include "claude_desktop/profile.h"
#include "platform/result.h"
#include "profiles/profile_store.h"

namespace lumenhold::claude_desktop {

using ClaudeDesktopStore = profiles::ProfileStore<ClaudeDesktopProfilesData, ClaudeDesktopProfile>;
const ClaudeDesktopStore& claude_desktop_store();

std::filesystem::path claude_desktop_profiles_path();

// Never fails: an absent, unreadable or damaged file gives no profile.
ProfileList load_claude_desktop_profiles_or_empty();

// What every change and switch starts from: the stored records in file
// order; none when the file is absent, or read whole and damaged (the next
// save keeps it aside as "<name>.unreadable-<stamp>" first, as every store
// does). Errors, when the file could not be read: "配置路径不是文件: {path}",
// "读取 {path} 失败: {cause}" (also when the file system cannot report on the
// path); no save replaces such a file.
Result<ProfileList> load_claude_desktop_profiles();
// The same, refusing a damaged file too: "解析 {path} 失败（未覆盖原文件）: {cause}".
// The start-up key migration and gateway restore read so, and leave such a
// file alone.
Result<ProfileList> load_claude_desktop_profiles_strictly();

// Writes the list as given. Error: the write's text; then the file is as it
// was.
Status write_claude_desktop_profiles(const ProfileList& list);
// The same without any record carrying the Official id.
Status save_claude_desktop_profiles(const ProfileList& list);

}  // namespace lumenhold::claude_desktop
