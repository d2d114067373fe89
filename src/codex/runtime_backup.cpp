#include "codex/runtime_backup.h"

#include "foundation/app_paths.h"
#include "foundation/clock.h"

namespace lumenhold::codex {

using foundation::OrderedJson;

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
  const auto copies =
      profiles::backup_runtime_files(codex_runtime_files(), foundation::backup_stamp(now));
  CodexRuntimeBackup b;
  b.created_at = std::to_string(now);
  b.config_backup = copies[0];
  b.auth_backup = copies[1];
  return b;
}

}  // namespace lumenhold::codex
