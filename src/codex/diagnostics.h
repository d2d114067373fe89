// Codex's runtime backup command and the diagnostics report on Codex's
// configuration. Neither changes Codex's files nor fails.
#pragma once

#include <string>
#include <vector>

#include "codex/runtime_backup.h"
#include "foundation/json.h"

namespace lumenhold::codex {

// configBackup, authBackup (null when no copy was made), createdAt.
foundation::OrderedJson runtime_backup_json(const CodexRuntimeBackup& b);

struct CodexDiagnostics {
  std::string config_path;
  std::string auth_path;
  bool config_exists = false;
  bool auth_exists = false;
  bool has_model_provider = false;
  bool has_model = false;
  bool has_base_url = false;
  bool has_api_key = false;
  std::string provider_name;
  std::string model;
  std::string base_url;
  std::string auth_mode;
  std::string active_profile_name;
  std::vector<std::string> plugin_marketplaces;
  std::vector<std::string> issues;
  std::vector<std::string> suggestions;
  std::string last_checked_at;
};
foundation::OrderedJson to_json(const CodexDiagnostics& d);

CodexDiagnostics get_codex_diagnostics();

}  // namespace lumenhold::codex
