// Dated copies of every tool's profile store and of the Codex and Grok runtime
// files, in "backups" of the data directory, and their restore.
//
//   backups/profiles-<stamp>.json   codex-<stamp>.json   grok-<stamp>.json   gemini-<stamp>.json
//   backups/codex-runtime/config-<stamp>.toml   auth-<stamp>.json
//   backups/grok-runtime/config-<stamp>.toml
//
// <stamp> is backup_stamp of now (YYYYMMDD-HHMMSS at UTC+8); a second backup
// within one second replaces the first. Every prefix keeps its 20 newest
// entries. The copies hold keys and tokens, so folders are 0700 and files 0600.
//
// Nothing here takes a lock of its own; concurrent backups may write the same
// names (the last copy wins). Any thread may call these.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude {

inline constexpr std::size_t kBackupsPerPrefix = 20;

// data_dir()/backups, created (0700) on every call; a failure to create it is
// ignored and the path returned all the same.
std::filesystem::path backups_dir();

// Copies the four profile stores, Codex's config.toml and auth.json and the
// Grok CLI's config.toml, then prunes every prefix. Never fails and reports
// nothing: what it did goes to the log. Called before anything rewrites a
// tool's configuration.
void auto_backup_configs();

// Copies `source` to dest_dir/<prefix>-<stamp>.json; a missing source or a
// failed copy is passed over silently.
void backup_profile_store(const std::filesystem::path& dest_dir,
                          const std::filesystem::path& source, std::string_view prefix,
                          std::string_view stamp);

// Copies `source` to dest_dir/<prefix>-<stamp>.<extension> (leading dots of
// the extension dropped), replacing a file of that name. `dest_dir` must
// exist. Returns the copy's path as text; nullopt when the source does not
// exist or the copy failed (then a WARN line names the source).
std::optional<std::string> backup_runtime_file(const std::filesystem::path& dest_dir,
                                               const std::filesystem::path& source,
                                               std::string_view prefix, std::string_view stamp,
                                               std::string_view extension);

// Keeps at most 20 entries named "<prefix>-…" in `dir`, deleting the oldest
// (smallest names) as files; folders are never deleted.
void prune_backups(const std::filesystem::path& dir, std::string_view prefix);

struct CodexRuntimeBackup {
  std::string created_at;  // Unix milliseconds as text
  std::optional<std::string> config_backup, auth_backup;
};
// createdAt, configBackup, authBackup (null when not made).
foundation::OrderedJson to_json(const CodexRuntimeBackup& b);

// Copies config.toml and auth.json of codex_home_dir() into
// backups/codex-runtime under a stamp of its own. Never fails.
CodexRuntimeBackup backup_codex_runtime();

struct ConfigBackupEntry {
  std::string name;
  std::string kind;   // "claude", "codex", "grok", "gemini"
  std::string stamp;  // the name after "<prefix>-", trailing ".json" removed
};
foundation::OrderedJson to_json(const ConfigBackupEntry& e);

// The store copies at the top of the backups folder, newest stamp first;
// empty when the folder cannot be listed.
std::vector<ConfigBackupEntry> list_config_backups();

// Puts backup `name` back in place of its store. The chosen bytes are read
// and checked with the store's reader first, then every tool is backed up
// (the chosen file kept out of the prune), then the store is replaced.
// Errors: "非法的备份名", "备份文件不存在", "无法识别的备份类型",
// "读取备份失败: {}", "备份内容无法解析，未覆盖当前配置: {}", "恢复失败: {}".
Status restore_config_backup(const std::string& name);

// Opens the backups folder in the file manager. Error: the opener's text.
Status open_backups_folder();

// The strict reader of a store kind ("codex", "grok", "gemini"), installed by
// that tool's area at start-up, which restore_config_backup checks a backup
// with. Until one is installed a backup must be a JSON object whose
// "profiles" member is an array. The Claude Code store's reader is built in.
using StoreTextCheck = std::function<Status(std::string_view text)>;
void set_backup_store_check(const std::string& kind, StoreTextCheck check);

}  // namespace lumenhold::claude
