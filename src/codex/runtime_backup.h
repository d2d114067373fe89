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
  std::string created_at;  // Unix milliseconds as text
  std::optional<std::string> config_backup, auth_backup;
};
// createdAt, configBackup, authBackup (null when not made).
foundation::OrderedJson to_json(const CodexRuntimeBackup& b);

// Copies both files under a stamp of its own. Never fails.
CodexRuntimeBackup backup_codex_runtime();

}  // namespace lumenhold::codex
