// The signed updater: reads the update feed ("latest.json": "version" and,
// under "platforms", an entry "linux-<machine>" with "url" and "signature" of
// `lumenhold` and, under "window", the same of `lumenhold-window`), downloads
// both programs into memory, checks each minisign signature against the key
// built into the program and only then installs them as one unit where the
// running program is installed (mode 0755, both renamed into place, the first
// put back if the second fails), and restarts into the new `lumenhold` with
// the same arguments. Programs the package manager installed are not replaced:
// the download page's package is saved for the user to install instead.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "updates/download_page.h"

namespace lumenhold::updates {

inline constexpr std::string_view kFallbackUpdateFileName = "Lumenhold-update";

// What the shell lends the updater (through the commands' AppServices).
// Unset members do nothing.
struct UpdaterHooks {
  // The running program's version, as the shell reports it.
  std::string version;
  // The entry program an install replaces, with `lumenhold-window` beside it;
  // empty: install_target().
  std::filesystem::path target;
  // Gives up the single-instance lock right before the install, and takes it
  // again when the install failed.
  std::function<void()> release_instance_lock;
  std::function<void()> reclaim_instance_lock;
  // Ends the program (exit code 0) and starts `program` with the same
  // arguments once it is gone.
  std::function<void(const std::filesystem::path& program)> restart_into;
};

// The feed's platform entry for this machine: "linux-x86_64", "linux-aarch64", ...
std::string feed_platform_key();

// The last path segment of the address as written, or "Lumenhold-update".
std::string update_file_name(std::string_view url);

// The file an install replaces: the running program ("lumenhold" beside the
// window program when that is what runs).
std::filesystem::path install_target();

// How the update button updates this install: a package install saves the
// download page's package for the package manager, whatever the key; any
// other install is replaced by a signed update when `key_usable` holds, else
// it can only point to the download page.
enum class InstallMode { kSigned, kPackage, kDownloadPage };
InstallMode install_mode(const UpdaterHooks& hooks, const Status& key_usable);
// "signed", "package", "page": `installMode` of the check's answer.
std::string_view install_mode_name(InstallMode mode);

// Errors: "初始化自动更新失败: {}", "检查自动更新失败: {}", "当前已经是最新版本",
// "自动安装更新失败: {}", and the error of `key_usable` (before any step)
// when this is no package install; for a package install those of
// download_and_open_update, but "当前已经是最新版本" here too when the page has
// nothing newer. The running version is `hooks.version`.
Result<UpdateInstallResult> install_app_update(const UpdaterHooks& hooks,
                                               const ProgressSink& progress,
                                               std::string_view public_key,
                                               const Status& key_usable);

}  // namespace lumenhold::updates
