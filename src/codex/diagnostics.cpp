/*
 * Builds a report on Codex's configuration and turns it, like the runtime backup record, into
 * JSON. The report draws on the raw text of config.toml, the parsed current configuration and the
 * stored profiles. Values and flags are filled in first, because the issue and suggestion texts at
 * the end are chosen from them. A missing piece becomes a text in the report instead of an error
 * return.
 */
#include "codex/diagnostics.h"

#include <set>
#include <system_error>

#include "codex/config_writer.h"
#include "codex/internal/entry_exists.h"
#include "codex/profile_store.h"
#include "codex/status.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

// Cuts at the first equals sign only, so `source = "a=b"` hands ` "a=b"` to the parser with its
// inner equals sign kept. The caller makes sure that the line has one.
std::string value_after_first_equals(std::string_view line) {
  return foundation::toml_value_as_text(
      foundation::parse_toml_value_text(line.substr(line.find('=') + 1)));
}

OrderedJson text_array(const std::vector<std::string>& items) {
  OrderedJson a = OrderedJson::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// The `source` values of the [marketplaces.*] tables, sorted, no duplicates.
std::vector<std::string> codex_plugin_marketplaces(std::string_view config_text) {
  std::set<std::string> found;
  bool in_marketplace = false;
  std::string pending;
  // Files the value of the table being left, so a table adds at most one entry, and clears it so
  // that it can't leak into the next table.
  auto collect = [&] {
    if (in_marketplace && !pending.empty()) found.insert(pending);
    pending.clear();
  };
  for (const auto& raw : foundation::split_lines_owned(config_text)) {
    const std::string line = foundation::trim(raw);
    if (line.empty()) continue;
    if (line[0] == '[') {
      // Must run before in_marketplace changes, since the pending value belongs to the previous
      // table.
      collect();
      in_marketplace = line.rfind("[marketplaces.", 0) == 0;
      continue;
    }
    if (in_marketplace && line.size() >= 6 && line.rfind("source", 0) == 0 &&
        line.find('=') != std::string::npos) {
      pending = value_after_first_equals(line);
    }
  }
  // No header follows the last table, so its value is filed here.
  collect();
  return {found.begin(), found.end()};
}

}  // namespace

OrderedJson runtime_backup_json(const CodexRuntimeBackup& b) {
  OrderedJson j;
  // Both arms are wrapped in OrderedJson because a string and nullptr have no common type for the
  // conditional.
  j["configBackup"] = b.config_backup ? OrderedJson(*b.config_backup) : OrderedJson(nullptr);
  j["authBackup"] = b.auth_backup ? OrderedJson(*b.auth_backup) : OrderedJson(nullptr);
  j["createdAt"] = b.created_at;
  return j;
}

OrderedJson to_json(const CodexDiagnostics& d) {
  OrderedJson j;
  j["configPath"] = d.config_path;
  j["authPath"] = d.auth_path;
  j["configExists"] = d.config_exists;
  j["authExists"] = d.auth_exists;
  j["hasModelProvider"] = d.has_model_provider;
  j["hasModel"] = d.has_model;
  j["hasBaseUrl"] = d.has_base_url;
  j["hasApiKey"] = d.has_api_key;
  j["providerName"] = d.provider_name;
  j["model"] = d.model;
  j["baseUrl"] = d.base_url;
  j["authMode"] = d.auth_mode;
  j["activeProfileName"] = d.active_profile_name;
  j["pluginMarketplaces"] = text_array(d.plugin_marketplaces);
  j["issues"] = text_array(d.issues);
  j["suggestions"] = text_array(d.suggestions);
  j["lastCheckedAt"] = d.last_checked_at;
  return j;
}

CodexDiagnostics get_codex_diagnostics() {
  CodexDiagnostics d;
  const fs::path config_path = codex_config_path();
  const fs::path auth_path = codex_auth_path();
  d.config_path = foundation::path_text(config_path);
  d.auth_path = foundation::path_text(auth_path);
  const std::string text = read_codex_config_text();
  const CodexCurrentConfig current = read_codex_current_config();
  d.base_url = current.base_url;

  const std::string provider = toml_top_value(text, "model_provider");
  d.model = toml_top_value(text, "model");
  d.provider_name = provider.empty() ? toml_any_value(text, "name") : provider;

  bool bearer = false;
  for (const auto& piece : foundation::split_newlines_owned(text)) {
    // Only the start of the trimmed line counts: an indented key matches, a line commented out
    // with # does not.
    if (foundation::trim(piece).rfind("experimental_bearer_token", 0) == 0) bearer = true;
  }
  // A bearer token line decides the mode even when auth.json exists too; with neither, the mode is
  // "unknown".
  d.auth_mode = bearer ? kAuthModeOfficialQuota
                       : (internal::entry_exists(auth_path) ? kAuthModeAuthJson : "unknown");

  // The first active profile gives the name, which stays empty when none is active.
  for (const auto& p : load_codex_profiles().profiles) {
    if (p.is_active) {
      d.active_profile_name = p.name;
      break;
    }
  }
  d.plugin_marketplaces = codex_plugin_marketplaces(text);

  d.config_exists = internal::entry_exists(config_path);
  d.auth_exists = internal::entry_exists(auth_path);
  d.has_model_provider = !provider.empty() || text.find("[model_providers.") != std::string::npos;
  d.has_model = !d.model.empty();
  d.has_base_url = !d.base_url.empty();
  d.has_api_key = !current.api_key.empty();

  // Sets put the texts in sorted order, not in the order of the checks, and keep a repeated text
  // once.
  std::set<std::string> issues;
  std::set<std::string> suggestions;
  // Either argument may be null: the marketplace hint further down has no issue to go with it.
  auto add = [&](const char* issue, const char* suggestion) {
    if (issue) issues.insert(issue);
    if (suggestion) suggestions.insert(suggestion);
  };
  if (!d.config_exists) add("未找到 ~/.codex/config.toml", "在 Codex CLI 页面添加并切换一个配置");
  if (!d.has_model_provider) {
    add("config.toml 缺少 model_provider 或 model_providers 配置",
        "重新切换当前 Codex 配置，让 Lumenhold 写入完整 provider");
  }
  if (!d.has_model) add("config.toml 缺少 model 字段", "在 Codex 配置中填写模型名后重新保存");
  if (!d.has_base_url) add("未检测到 Codex Base URL", "检查 provider 的 base_url 是否存在");
  if (!d.has_api_key) {
    add("未检测到 Codex API Key",
        "检查 auth.json 的 OPENAI_API_KEY 或 config.toml 的 experimental_bearer_token");
  }
  if (d.auth_mode == kAuthModeAuthJson && !d.auth_exists)
    add("当前看起来需要 auth.json，但文件不存在", nullptr);
  if (!current.image_api_key.empty() && !current.image_skill_installed) {
    add("图片 API 已配置，但 Codex 图片生成 Skill 尚未安装",
        "重新同步当前 Codex 配置，然后重启 Codex");
  }
  if (d.plugin_marketplaces.empty()) add(nullptr, "可在 Toolbox 安装 Codex 插件市场");
  d.issues.assign(issues.begin(), issues.end());
  d.suggestions.assign(suggestions.begin(), suggestions.end());
  d.last_checked_at = foundation::now_millis_string();
  return d;
}

}  // namespace lumenhold::codex
