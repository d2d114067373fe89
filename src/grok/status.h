// What the Grok CLI runs with now, whoever wrote it: the status the Grok page
// shows, its import as a new profile, the health check, the runtime backup of
// config.toml and opening ~/.grok.
//
// config.toml is read line by line: the table [models] names the model table
// in use ([model.<name>]); values in quotes come back with their escapes
// undone. What the file lacks comes from the user environment (XAI_API_KEY,
// GROK_API_KEY, XAI_BASE_URL, GROK_BASE_URL, XAI_MODEL). Nothing here takes a
// lock beyond the store's; a switch running meanwhile may give a mixed view.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "grok/profile_store.h"
#include "platform/result.h"

namespace lumenhold::grok {

struct GrokStatus {
  std::string api_key;  // plain: only inside the program
  std::string base_url;
  std::string model;
  std::string default_model_id;
  std::string api_backend;
  std::string config_path;
  bool config_exists = false;
  std::string source;  // "config.toml", "env" or "none"
};
// apiKey (masked), baseUrl, model, defaultModelId, apiBackend, configPath,
// configExists, source.
foundation::OrderedJson to_json(const GrokStatus& s);

// Never fails: an unreadable or non-UTF-8 file reads as empty.
GrokStatus read_grok_current_config();

// The configuration in effect as a new, active profile. Errors:
// "配置名称不能超过 100 个字符",
// "未检测到当前 Grok 配置（~/.grok/config.toml 或环境变量）",
// "未检测到 API Key（请检查 ~/.grok/config.toml 或 XAI_API_KEY）", "该配置已存在",
// the save's text.
Result<GrokProfile> import_grok_current(const std::string& name);

struct GrokDiagnostics {
  std::string config_path;
  bool config_exists = false;
  bool has_default_model = false;
  bool has_api_key = false;
  bool has_base_url = false;
  std::string default_model_id;
  std::string model;
  std::string base_url;
  std::string api_backend;
  std::string active_profile_name;
  std::string source;
  std::vector<std::string> issues;
  std::vector<std::string> suggestions;
  std::string last_checked_at;
};
foundation::OrderedJson to_json(const GrokDiagnostics& d);
GrokDiagnostics get_grok_diagnostics();

// Copies config.toml to backups/grok-runtime/config-<stamp>.toml; the copy's
// path. Errors: "创建备份目录失败: {}", "没有可备份的 ~/.grok/config.toml",
// "备份 {source} 到 {copy} 失败: {cause}".
Result<std::string> backup_grok_runtime();

// Creates ~/.grok when missing and opens it. Errors: "创建 ~/.grok 失败: {}",
// the opener's text. Result: the folder's path.
Result<std::string> open_grok_config_folder();

}  // namespace lumenhold::grok
