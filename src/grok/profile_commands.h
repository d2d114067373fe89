// The Grok profile commands: list, add, edit, delete, order and switch. The
// tray's Grok section uses the store and switch_grok_profile.
//
// The switch runs through profiles::run_switch under grok_switch_lock()
// (page, tray and deep links share it; a second switch fails at once with
// "正在切换 Grok 配置，请稍后重试"). It refuses a key that cannot be decrypted
// here before anything is written, backs up every tool, snapshots ~/.grok,
// its config.toml and the five variables, and puts them back when a later
// step fails.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "grok/profile_store.h"
#include "platform/result.h"

namespace lumenhold::grok {

inline constexpr const char* kGrokSwitchBusyText = "正在切换 Grok 配置，请稍后重试";

struct GrokProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model;
  std::optional<std::string> api_backend;
};

std::mutex& grok_switch_lock();

// Refuses an empty name or key as received (blanks alone are not empty):
// "配置名称和 API Key 都必须填写", nothing read or written. An empty base URL
// becomes xAI's endpoint. Error: the save's text.
Result<GrokProfile> add_grok_profile(const GrokProfileInput& input);
// The add's checks and the profile it would add (a new id, inactive,
// created now); nothing read or written.
Result<GrokProfile> new_grok_profile(const GrokProfileInput& input);
// A blank name is refused ("配置名称不能为空"); an empty key or (trimmed) base
// URL keeps the stored one; the model is always replaced; the backend only
// when given. Errors: "配置未找到", the save's text. The Grok CLI's files are not rewritten.
Result<GrokProfile> update_grok_profile(const std::string& id, const GrokProfileInput& input);
// Removes every profile with the id (none is no error). Error: the save's text.
Status delete_grok_profile(const std::string& id);
Result<GrokProfilesData> reorder_grok_profiles(const std::vector<std::string>& ids);

// Errors: the busy text, "配置未找到", the undecryptable-key text,
// "读取 ~/.grok/config.toml 失败: {}", "创建 ~/.grok 目录失败: {}",
// "写入 ~/.grok/config.toml 失败: {}", a variable's or the save's text (then
// everything is back as it was; a failed restore adds "；还原配置失败: {}").
Status switch_grok_profile(const std::string& id);

}  // namespace lumenhold::grok
