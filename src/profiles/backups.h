// Dated copies of every registered tool's profile store and runtime files, in
// "backups" of the data directory, and their restore.
//
//   backups/<prefix>-<stamp>.json           one per registered store
//   backups/<folder>/<prefix>-<stamp>.<ext>  one per registered runtime file
//
// Each tool registers its store (kind, name prefix, file, strict reader, lock)
// and its runtime files; the shell registers every tool at start-up.
// <stamp> is backup_stamp of now (YYYYMMDD-HHMMSS at UTC+8); a later copy
// within one second is "<stamp>-<n>", numbered one past the highest copy of
// that second, and sorts after it. Every prefix keeps its 20 newest entries;
// copies stamped later than now (made while the clock ran ahead) count as
// older than every other, and a prune never removes a copy its own backup
// just made. The copies hold keys and tokens, so folders are 0700 and files
// 0600.
//
// A copy picks its name and is written under one lock, so concurrent backups
// never share a name. Any thread may call these.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::profiles {

inline constexpr std::size_t kBackupsPerPrefix = 20;

using StoreTextCheck = std::function<Status(std::string_view text)>;

// A tool's profile store, as the backups see it.
struct BackupStore {
  std::string kind;       // "claude", "codex", …: shown in the list
  std::string prefix;     // the copies' name prefix: "profiles", "codex", …
  std::string file_name;  // in the data directory
  // The store's strict reader, which a copy must pass before a restore.
  // Empty: a JSON object whose "profiles" member is an array.
  StoreTextCheck check;
  // Held while a restore replaces the store; may be null.
  std::recursive_mutex* lock = nullptr;
  // The tool's add rules over every record of a copy the reader read; empty:
  // none.
  StoreTextCheck records;
};

// A file of the tool's own, copied into backups/<folder>.
struct RuntimeFile {
  std::string prefix;     // "config"
  std::string extension;  // "toml"
  std::function<std::filesystem::path()> source;
  std::string log_name;  // "codex_config": names the copy in the log line
};

struct RuntimeFiles {
  std::string folder;  // "codex-runtime"
  std::vector<RuntimeFile> files;
};

struct ToolBackups {
  std::optional<BackupStore> store;
  std::optional<RuntimeFiles> runtime;
  // Run under the store's lock once a restore has put a copy in place: the
  // copy's "active" marks date from the backup, the tool's files from now.
  // A failure is logged; the restore stands. May be empty.
  std::function<Status()> after_store_restore;
};

// Adds a tool's entries (replacing those of the same store kind or runtime
// folder). Registration order is the order of the copies and the log line.
void register_backups(const ToolBackups& backups);
// Replaces the reader of a registered store kind (empty: the default check);
// its add rules, which read with the replaced reader, go with it.
void set_backup_store_check_for_tests(const std::string& kind, StoreTextCheck check);

// data_dir()/backups, created (0700) on every call; a failure to create it is
// ignored and the path returned all the same.
std::filesystem::path backups_dir();
// backups_dir()/<folder>, created (0700) likewise.
std::filesystem::path runtime_backups_dir(const std::string& folder);

// Copies every registered store and runtime file, then prunes every prefix.
// Never fails and reports nothing: what it did goes to the log. Called before
// anything rewrites a tool's configuration.
void auto_backup_configs();

// Copies `source` to dest_dir/<prefix>-<stamp>.<extension> (leading dots of
// the extension dropped), or the next name of that second. `dest_dir`
// must exist. Returns the copy's path as text; nullopt when the source does
// not exist. Error: "备份 {source} 到 {copy} 失败: {cause}" (a source that
// cannot be looked at, read or copied).
Result<std::optional<std::string>> try_backup_runtime_file(const std::filesystem::path& dest_dir,
                                                           const std::filesystem::path& source,
                                                           std::string_view prefix,
                                                           std::string_view stamp,
                                                           std::string_view extension);

// As try_backup_runtime_file, for callers that go on without the copy:
// nullopt also when the copy failed (then a WARN line names the source).
std::optional<std::string> backup_runtime_file(const std::filesystem::path& dest_dir,
                                               const std::filesystem::path& source,
                                               std::string_view prefix, std::string_view stamp,
                                               std::string_view extension);

// Keeps at most 20 entries named "<prefix>-…" in `dir`, deleting the oldest
// (stamps later than now first, then by stamp, then by the number of a later
// copy of the same second; other names by their bytes) as files, never one named in `keep` (the
// copies just made); folders are never deleted.
void prune_backups(const std::filesystem::path& dir, std::string_view prefix,
                   const std::vector<std::string>& keep = {});

struct ConfigBackupEntry {
  std::string name;
  std::string kind;   // the registered kind of its prefix
  std::string stamp;  // the name after "<prefix>-", trailing ".json" removed
  // The profile the copy marks active ("isActive" in its "profiles" list, or
  // the list itself); empty when none or when the copy does not read.
  std::string active_id;
  std::string active_name;
};
// {"name","kind","stamp","activeProfileId","activeProfileName"}: the last two
// null when the copy marks no profile active.
foundation::OrderedJson to_json(const ConfigBackupEntry& e);

// The store copies at the top of the backups folder, newest first in the
// prune's order (a later copy of one second before an earlier, stamps later
// than now last); empty when the folder cannot
// be listed.
std::vector<ConfigBackupEntry> list_config_backups();

// Puts backup `name` back in place of its store. The chosen bytes are read
// and checked with the store's reader and its add rules first, then every tool is backed up
// (the chosen file kept out of the prune), then the store is replaced under
// its lock, and `refresh_tray` runs (when given). Errors: "非法的备份名",
// "备份文件不存在", "无法识别的备份类型", "读取备份失败: {}",
// "备份内容无法解析，未覆盖当前配置: {}", "备份中的配置未通过检查，未覆盖当前配置:
// 第 {n} 个配置: {the add's text}", "恢复失败: {}".
Status restore_config_backup(const std::string& name,
                             const std::function<void()>& refresh_tray = {});

// Opens the backups folder in the file manager; the folder's path. Error:
// the opener's text.
Result<std::string> open_backups_folder();

}  // namespace lumenhold::profiles
