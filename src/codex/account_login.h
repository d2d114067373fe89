// Turning Codex back to its own ChatGPT account login: config.toml's root
// says model_provider "openai" and forced_login_method "chatgpt", the keys and
// the `custom` provider table that profile switches write are removed, and a
// legacy `custom` table that keeps old chats working is appended. Everything
// else in the file stays. Every Codex profile becomes inactive.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::codex {

inline constexpr const char* kChatgptCodexBackendUrl = "https://chatgpt.com/backend-api/codex";
inline constexpr const char* kLegacyCustomComment = "# 兼容旧聊天，不改变新聊天默认提供商";

// The rewritten text, or the refusal of a layout that cannot be converted
// safely ("当前 model_providers 使用内联父表…", "当前 custom 使用跨行内联表…").
Result<std::string> account_login_config_text(std::string_view old_text);

// Under the Codex switch lock. Errors: "读取 codex config.toml 失败: {}", the
// two refusals, "备份 codex config.toml 失败，未切换登录方式[: {cause}]", "创建 ~/.codex
// 目录失败: {}", "写入 codex config.toml 失败: {}", "保存 Codex 档案状态失败，已还原配置: {}",
// "保存 Codex 档案状态失败: {}；还原配置失败: {}".
Status switch_codex_to_account_login();

}  // namespace lumenhold::codex
