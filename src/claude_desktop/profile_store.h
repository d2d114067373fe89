// The Claude Desktop profile store: `claude_desktop_profiles.json` in the
// data directory, on the shared profiles layer.
//
// Keys are plain in memory and encrypted on the way to disk. Two reads: the
// lenient one (the page's list, never fails: absent or damaged reads as no
// profile) and the strict one every change starts from, which refuses a file
// it cannot read or parse so that no change ever writes over it.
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

// "Claude Desktop 配置「{name}」", the label of decryption warnings.
std::string claude_desktop_profile_label(const ClaudeDesktopProfile& p);

// Never fails: an absent, unreadable or damaged file gives no profile.
ProfileList load_claude_desktop_profiles_or_empty();

// The stored records in file order; none when the file is absent. Errors:
// "配置路径不是文件: {path}", "读取 {path} 失败: {cause}" (also when the file
// system cannot report on the path), "解析 {path} 失败（未覆盖原文件）: {cause}".
Result<ProfileList> load_claude_desktop_profiles();

// Writes the list as given. Error: the write's text; then the file is as it
// was.
Status write_claude_desktop_profiles(const ProfileList& list);
// The same without any record carrying the Official id.
Status save_claude_desktop_profiles(const ProfileList& list);

}  // namespace lumenhold::claude_desktop
