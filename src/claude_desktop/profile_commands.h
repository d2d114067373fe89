// The Claude Desktop profile commands: the page's list with the Official entry
// first, add, edit, delete, order, and the copy of every Claude Code profile.
//
// Every change reads the store with load_claude_desktop_profiles and returns
// its error before anything is written, so a file that cannot be read is
// never replaced; a damaged one reads as no profile and is kept aside by the
// save. None of them touches Claude Desktop's own files or moves the active
// mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "claude_desktop/profile.h"
#include "platform/result.h"
#include "profiles/transfer.h"

namespace lumenhold::claude_desktop {

// One Claude Code profile as the import copies it.
struct ClaudeCodeProfileCopy {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string api_format;             // as stored
  std::string normalized_api_format;  // "openai_chat" or "anthropic"
  std::string model_id;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  bool proxy_failover = false;
  bool proxy_takeover = false;
};

// The lenient list with the Official entry first; never fails.
ClaudeDesktopProfilesData get_claude_desktop_profiles();

// Errors: "不能创建 Official 配置", the validation's text, the strict read's,
// "配置名称已存在", the save's.
Result<ClaudeDesktopProfile> add_claude_desktop_profile(const ClaudeDesktopProfileInput& input);
// The add's checks and the record it would add (a new id, inactive, created
// now); nothing read or written.
Result<ClaudeDesktopProfile> new_claude_desktop_profile(const ClaudeDesktopProfileInput& input);

// Appends the records of a profile import (made by new_claude_desktop_profile)
// that no stored record holds already (its key and base URL; or its name,
// base URL, mode and model with the same key or both keys unreadable here),
// each under a name no record has yet. Errors: the strict read's, "配置「{name}」
// 与已有配置重名，加上序号后名称超过 100 个字符，未导入任何配置", the save's.
Result<profiles::StoreImportCount> add_exported_claude_desktop_profiles(
    const std::vector<ClaudeDesktopProfile>& records);

// Keeps the stored id, createdAt, active mark and, for a blank input key, the
// stored key. Errors: "Official 配置不能编辑", the strict read's, "配置名称已存在"
// (checked before the id is looked up), "配置未找到", the validation's, the
// save's.
Result<ClaudeDesktopProfile> update_claude_desktop_profile(std::string_view id,
                                                           const ClaudeDesktopProfileInput& input);

// Errors: "Official 配置不能删除", the strict read's, "配置未找到",
// "当前启用的配置不能删除，请先切换到其他配置", the save's.
Status delete_claude_desktop_profile(std::string_view id);

// The new order (Official entry first). Errors: the strict read's, the save's.
Result<ClaudeDesktopProfilesData> reorder_claude_desktop_profiles(
    const std::vector<std::string>& ids);

// Appends a copy of every source under a name no record has yet (gateway
// mode for takeover or OpenAI chat sources, else direct), inactive, and
// returns the list (Official entry first). Skips nothing: a source name over
// the name limit, or one that only a "(n)" suffix past the limit would make
// free, refuses the whole import and writes nothing (the sources stay in
// Claude Code's store, where they can be renamed). Errors: the strict read's,
// "Claude Code 中第 {n} 个配置的名称超过 100 个字符，未导入任何配置",
// "Claude Code 中第 {n} 个配置与已有配置重名，加上序号后名称超过 100 个字符，未导入任何配置",
// the save's.
Result<ClaudeDesktopProfilesData> import_claude_profiles_to_desktop(
    const std::vector<ClaudeCodeProfileCopy>& sources);

}  // namespace lumenhold::claude_desktop
