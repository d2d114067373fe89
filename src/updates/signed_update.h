// The signed updater: reads the update feed ("latest.json": "version" and,
// under "platforms", an entry "linux-<machine>" with "url" and "signature"),
// downloads the announced program into memory, checks its minisign signature
// against the key built into the program and only then installs it: the
// verified bytes replace the running executable (mode 0755, renamed over it)
// and the program restarts into it with the same arguments.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "updates/download_page.h"

namespace lumenhold::updates {

inline constexpr std::string_view kFallbackUpdateFileName = "Lumenhold-update";

// What the shell lends the updater. Unset members do nothing.
struct UpdaterHooks {
  // The running program's version, as the shell reports it.
  std::string version;
  // The file an install replaces; empty: install_target().
  std::filesystem::path target;
  // Gives up the single-instance lock right before the install, and takes it
  // again when the install failed.
  std::function<void()> release_instance_lock;
  std::function<void()> reclaim_instance_lock;
  // Ends the program (exit code 0) and starts `program` with the same
  // arguments once it is gone.
  std::function<void(const std::filesystem::path& program)> restart_into;
};
void set_updater_hooks(UpdaterHooks hooks);
UpdaterHooks updater_hooks();

// The feed's platform entry for this machine: "linux-x86_64", "linux-aarch64", ...
std::string feed_platform_key();

// The last path segment of the address as written, or "Lumenhold-update".
std::string update_file_name(std::string_view url);

// The file an install replaces: the running program ("lumenhold" beside the
// window program when that is what runs).
std::filesystem::path install_target();

// Errors: "初始化自动更新失败: {}", "检查自动更新失败: {}", "当前已经是最新版本",
// "自动安装更新失败: {}".
Result<UpdateInstallResult> install_app_update(std::string_view current_version,
                                               const ProgressSink& progress,
                                               std::string_view public_key);

}  // namespace lumenhold::updates
