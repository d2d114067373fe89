// What Codex is configured with right now, whoever wrote it: the status the
// Codex page shows, and its import as a new profile.
//
// config.toml is found line by line: root keys only in the lines before the
// first table header, a table's key only inside that table; lines inside
// multi-line strings never count. Each value is read by the TOML parser
// (quotes, escapes and a comment after it as TOML has them); one it cannot
// read whole reads as "".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codex/profile_store.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::codex {

// "key = value" at the root (the prefix is the key, a blank and "="); the
// value after the first "=" (a string as it is, a number or boolean as its
// text). "" when absent.
std::string toml_top_value(std::string_view text, std::string_view key);
// The same lookup over every line, in whatever table it stands.
std::string toml_any_value(std::string_view text, std::string_view key);
// The key inside the table `table` (dotted name, as in its header), its
// value read as toml_top_value's. "" when absent.
std::string toml_table_value(std::string_view text, std::string_view table, std::string_view key);
// Trimmed, one pair of matching surrounding quotes dropped.
std::string toml_unquote(std::string_view text);
// The bearer token of the first experimental_bearer_token line, "" when none.
std::string toml_bearer_token(std::string_view text);

struct CodexCurrentConfig {
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string image_api_key;
  std::string image_base_url;
  bool image_skill_installed = false;
};

struct CodexStatus {
  CodexCurrentConfig config;
  bool account_login = false;
};
// apiKey, baseUrl, model, imageApiKey, imageBaseUrl, imageSkillInstalled, accountLogin.
foundation::OrderedJson to_json(const CodexStatus& s);

// config.toml as text; "" when missing or unreadable.
std::string read_codex_config_text();

CodexCurrentConfig read_codex_current_config();
CodexStatus get_codex_status();

// Records the configuration in effect as a new, active profile (and brings
// the image skill in line with it). Errors: "配置名称不能超过 100 个字符",
// "未检测到当前 Codex 配置",
// "该配置已存在", then the image skill's and the save's texts.
Result<CodexProfile> import_codex_current(const std::string& name);

}  // namespace lumenhold::codex
