// Bodies of the Claude Code profile commands: create, edit, delete, order,
// and the Claude Code part of the profile import. Each loads the store,
// changes it and saves it whole under the store lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude/profile_store.h"
#include "platform/result.h"
#include "profiles/transfer.h"

namespace lumenhold::claude {

inline constexpr const char* kDefaultAnthropicBaseUrl = "https://api.anthropic.com";

struct ProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model_id;
  std::optional<std::string> api_format;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
  std::optional<std::string> haiku_model;
  std::optional<bool> proxy_failover;
  std::optional<bool> proxy_takeover;
};

// Appends the profile, inactive. Errors: "配置名称和 API Key 都必须填写", the
// name and value rules (profiles/input_rules.h), the base URL rules of the
// format and takeover, and the save's text.
Result<Profile> add_profile(const ProfileInput& input);
// A blank name is refused ("配置名称不能为空"), a blank key keeps the stored
// one; "配置未找到", the value rules and the save's text otherwise.
Result<Profile> update_profile(const std::string& id, const ProfileInput& input);
Status delete_profile(const std::string& id);
Result<ProfilesData> reorder_profiles(const std::vector<std::string>& ids);

// Every record of a store document (keys as a file holds them, decrypted
// where this machine can) through the add's checks. Error: "第 {n} 个配置: {text}".
Status check_claude_records(const ProfilesData& doc);

// The Claude Code part of a profile import (profiles/transfer.h): the file's
// text read as a store document (other members passed over), each record
// through the add's checks (a refused one is named in `refused`, "文件中 Claude 的第
// {n} 个配置: {text}", and left out). Its add appends the profiles whose key
// and base URL, and whose name, the store does not hold, inactive, a taken or
// empty id renewed. Error: "文件格式无效".
Result<profiles::PreparedImport> prepare_claude_import(std::string_view text);

}  // namespace lumenhold::claude
