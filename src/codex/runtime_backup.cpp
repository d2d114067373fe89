/*
 * Makes dated copies of Codex's two runtime files and reports each outcome separately.
 * codex_runtime_files() describes the set, and backup_codex_runtime() walks it with one time
 * reading, so both copies carry the same stamp and can be paired by name.
 */
#include "codex/runtime_backup.h"

#include "foundation/app_paths.h"
#include "foundation/clock.h"

namespace lumenhold::codex {

using foundation::OrderedJson;

// The order is part of the contract: the backup below takes entry 0 as the config and entry 1 as
// the auth file. The sources are functions, so the home directory is looked up when a copy is
// made.
profiles::RuntimeFiles codex_runtime_files() {
  return {
      "codex-runtime",
      {
          {"config", "toml", [] { return foundation::codex_home_dir() / "config.toml"; },
           "codex_config"},
          {"auth", "json", [] { return foundation::codex_home_dir() / "auth.json"; }, "codex_auth"},
      }};
}

OrderedJson to_json(const CodexRuntimeBackup& b) {
  OrderedJson j;
  j["createdAt"] = b.created_at;
  j["configBackup"] = b.config_backup ? OrderedJson(*b.config_backup) : OrderedJson(nullptr);
  j["authBackup"] = b.auth_backup ? OrderedJson(*b.auth_backup) : OrderedJson(nullptr);
  return j;
}

CodexRuntimeBackup backup_codex_runtime() {
  const std::uint64_t now = foundation::now_millis();
  const std::string stamp = foundation::backup_stamp(now);
  const profiles::RuntimeFiles set = codex_runtime_files();
  const std::filesystem::path dir = profiles::runtime_backups_dir(set.folder);
  CodexRuntimeBackup b;
  b.created_at = std::to_string(now);
  auto copy = [&](const profiles::RuntimeFile& f, std::optional<std::string>& path,
                  std::optional<std::string>& error) {
    // A failure is recorded and not returned, so a config.toml that cannot be copied does not keep
    // auth.json from being tried.
    auto made = profiles::try_backup_runtime_file(dir, f.source(), f.prefix, stamp, f.extension);
    if (made)
      path = *made;
    else
      error = made.error();
  };
  copy(set.files[0], b.config_backup, b.config_error);
  copy(set.files[1], b.auth_backup, b.auth_error);
  return b;
}

}  // namespace lumenhold::codex
