// The user environment: the variables through which the program hands keys,
// base URLs and model names to the coding tools it manages.
//
// The store is <roaming>/environment.d/60-lumenhold.conf (0600, written
// atomically), in the environment.d format that the systemd user manager
// reads at login, and <roaming>/lumenhold/env.sh (0600, for shells to source)
// follows it: setting or deleting a variable rewrites both or, when env.sh
// cannot be written, neither, and never touches the program's own process
// environment. A running systemd user manager hears of the change only when
// the caller runs broadcast_environment_change once after its batch.
//
// Any thread may call these; one process-wide lock keeps each read-change-
// write of the store whole. Values are secrets: nothing here logs them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::platform {

// Stores `value` (the empty text included) under `name`, replacing an earlier
// value; a value already stored writes nothing. Errors: "无法确定用户配置目录
// （HOME 未设置）", "环境变量名无效: {name}", "环境变量值不能包含空字符",
// "写入 {env.sh} 失败: {os}" (the store is put back), or the system's text of
// a failed read or write.
Status set_user_env_var(std::string_view name, std::string_view value);

// Removes `name`; a name that is not there counts as removed. Errors as for
// set_user_env_var.
Status delete_user_env_var(std::string_view name);

// The stored value; nullopt when it is absent or the store cannot be read.
std::optional<std::string> read_user_env_var(std::string_view name);

// The program that tells the systemd user manager, found on PATH, and the
// time the whole push may take.
struct EnvironmentPush {
  std::string program = "systemctl";
  std::chrono::milliseconds limit{400};
};

// Brings env.sh in line with the store (normally it is already) and, when a
// systemd user manager answers, imports the stored variables into it and
// unsets the ones deleted since the last broadcast; the push is bounded by
// `push.limit`. The push may fail softly: its outcome is not reported.
void broadcast_environment_change(const EnvironmentPush& push = {});

// <roaming>/environment.d/60-lumenhold.conf and <roaming>/lumenhold/env.sh.
std::optional<std::filesystem::path> user_env_store_path();
std::optional<std::filesystem::path> user_env_script_path();

}  // namespace lumenhold::platform
