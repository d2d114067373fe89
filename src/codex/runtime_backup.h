// Dated copies of Codex's own config.toml and auth.json, in
// backups/codex-runtime of the data directory.
#pragma once

#include <optional>
#include <string>

#include "foundation/json.h"
#include "profiles/backups.h"

namespace lumenhold::codex {

// config-<stamp>.toml and auth-<stamp>.json of codex_home_dir().
profiles::RuntimeFiles codex_runtime_files();

struct CodexRuntimeBackup {
  std::string created_at;                                 // Unix milliseconds as text
  std::optional<std::string> config_backup, auth_backup;  // nullopt: not made
  // Why a file that is there was not copied ("备份 {source} 到 {copy} 失败: {cause}").
  std::optional<std::string> config_error, auth_error;
};
// createdAt, configBackup, authBackup (null when not made).
foundation::OrderedJson to_json(const CodexRuntimeBackup& b);

// Copies both files under a stamp of its own; a missing file is passed over,
// a failed copy is told in its error member.
CodexRuntimeBackup backup_codex_runtime();

}  // namespace lumenhold::codex
