/*
 * Takes the data directory's lock, then removes what a killed run left half-written, inside that
 * directory and beside the files written elsewhere. Removed paths are gathered first and logged
 * together at the end, while interrupted skill installs are cleaned and logged separately. Rolling
 * back profile switches is a step of its own, because it works on the tool descriptors that
 * install_tools provides.
 */
#include "shell/data_guard.h"

#include <string>

#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/known_folders.h"
#include "platform/user_env.h"
#include "profiles/switch_journal.h"
#include "shell/tools.h"
#include "skills/zip_install.h"

namespace lumenhold::shell {

namespace fs = std::filesystem;

namespace {

// The files outside the data directory that the program replaces
// atomically: the tools' files, the user environment, the key file, the
// autostart and URL scheme entries.
std::vector<fs::path> tool_files_written() {
  std::vector<fs::path> files;
  for (const auto& tool : tool_descriptors())
    for (fs::path& path : tool.own_files()) files.push_back(std::move(path));
  const foundation::AppSettings settings = foundation::get_app_settings();
  for (const auto& editor : foundation::known_editors()) {
    files.push_back(foundation::vscode_settings_path(editor));
    // An override adds to the default path instead of replacing it, so leftovers beside either
    // file are found.
    if (auto custom = foundation::editor_settings_path_override(settings, editor.id))
      files.push_back(*custom);
  }
  for (auto path : {platform::user_env_store_path(), platform::user_env_script_path(),
                    platform::credential_key_file_path(), platform::autostart_entry_path()}) {
    if (path) files.push_back(*path);
  }
  // The same path register_url_scheme writes its desktop entry to; if one changes, the other must
  // follow.
  if (auto local = platform::local_dir())
    files.push_back(*local / "applications/lumenhold.desktop");
  return files;
}

}  // namespace

void recover_interrupted_switches() {
  (void)profiles::recover_interrupted_switches(tool_descriptors());
}

Result<std::unique_ptr<foundation::DataDirLock>> guard_data_dir(
    platform::InstanceHandler on_launch) {
  auto lock = foundation::lock_data_dir(std::move(on_launch));
  // Returning before the log and the clean-up matters: temporary files seen without the lock could
  // belong to the running program's unfinished writes.
  if (!lock) return lock;
  foundation::init_logging();
  foundation::recover_interrupted_move();
  const fs::path data = foundation::data_dir();
  std::vector<fs::path> removed = foundation::remove_stale_temp_files_in(data);
  // A backups/ linked onto another drive is not walked into above; a killed
  // keep-aside across drives leaves its partial copy there.
  if (std::error_code ec; fs::is_symlink(data / "backups", ec)) {
    for (auto& p : foundation::remove_stale_temp_files_in(data / "backups"))
      removed.push_back(std::move(p));
  }
  // The override file lives in the default data directory, which the scan above does not reach
  // when the data directory is somewhere else.
  for (auto& p : foundation::remove_stale_temp_files(foundation::default_data_dir() /
                                                     foundation::kOverrideFileName))
    removed.push_back(std::move(p));
  for (const fs::path& file : tool_files_written()) {
    for (auto& p : foundation::remove_stale_temp_files(file)) removed.push_back(std::move(p));
  }
  for (const fs::path& p : removed)
    foundation::log_warn("[startup] 已删除上次中断的写入留下的临时文件 " +
                         foundation::path_text(p));
  for (const fs::path& p : skills::clean_interrupted_skill_installs())
    foundation::log_warn("[startup] 已清理上次中断的技能安装留下的 " + foundation::path_text(p));
  return lock;
}

}  // namespace lumenhold::shell
