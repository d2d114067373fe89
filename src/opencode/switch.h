// The OpenCode switch: makes one stored profile the one OpenCode uses.
//
// It writes the profile's provider, key, base URL and model into OpenCode's
// configuration file (config_file.h; the "providers" layout when the file
// already uses it, else "provider"; every other member stays, keys come out
// sorted, one final line feed), then marks the profile active in the store.
// The file's previous bytes are first copied to
// backups/opencode-runtime/config-<stamp>.json (or .jsonc), the 20 newest
// kept, since the rewrite drops comments.
//
// It runs through profiles::run_switch under opencode_switch_lock() (page and
// tray; a second switch fails at once with "正在切换 OpenCode 配置，请稍后重试"),
// refuses a key that cannot be decrypted here or an unreadable file before
// anything is written, and puts the file back when a later step fails.
#pragma once

#include <mutex>
#include <string>

#include "foundation/json.h"
#include "opencode/profile_store.h"
#include "platform/result.h"

namespace lumenhold::opencode {

inline constexpr const char* kOpenCodeRuntimeBackups = "opencode-runtime";

std::mutex& opencode_switch_lock();

// The document with the profile written in (steps shared with the tests).
void apply_opencode_profile(foundation::Json& doc, const OpenCodeProfile& profile);

// Errors: "正在切换 OpenCode 配置，请稍后重试", "配置未找到", the
// undecryptable-key message, the reader's texts, "备份 OpenCode 配置失败，未切换",
// "创建 OpenCode 配置目录失败: {}", "序列化 OpenCode 配置失败: {}", the write's
// or the save's text (then the file is back as it was).
Status switch_opencode_profile(const std::string& id);

}  // namespace lumenhold::opencode
