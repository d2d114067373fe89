/*
 * Works out which Grok settings are in effect by looking in config.toml first and then in the user
 * environment, and builds the import and the health check on that result. read_grok_current_config
 * fills a GrokStatus step by step, each later source filling only what is still empty, so the
 * order of its blocks is the order of precedence. Import stores the result as the active profile
 * without touching config.toml; diagnostics turns it into issues with matching suggestions. The
 * backup and the folder opening work on the paths alone.
 */
#include "grok/status.h"

#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/opener.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "grok/config_writer.h"
#include "grok/internal/lines.h"
#include "platform/user_env.h"
#include "profiles/backups.h"
#include "profiles/input_rules.h"

namespace lumenhold::grok {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

// A quoted value with its escapes undone; when it does not read as a TOML
// string, one pair of matching quotes dropped; else the text as written.
std::string unquoted(const std::string& value) {
  // Numbers, booleans and bare text have no quotes to undo.
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) return value;
  foundation::TomlCursor c(value);
  // Reading stops at the closing quote, so a comment after it is left out: "grok-4" # note gives
  // grok-4.
  if (auto s = foundation::parse_toml_string(c)) return *s;
  // Reached for strings TOML rejects, such as "C:\qux" with its unknown escape, which gives
  // C:\qux. The size check leaves a lone quote as it is.
  if (value.size() >= 2 && value.back() == value.front()) return value.substr(1, value.size() - 2);
  return value;
}

// The first user variable of the two that exists.
std::optional<std::string> first_variable(const char* a, const char* b) {
  if (auto v = platform::read_user_env_var(a)) return v;
  return platform::read_user_env_var(b);
}

// A missing file and an unreadable one both give empty text, so the status falls through to the
// environment. The byte-order mark is removed so that it cannot hide a header on the first line.
std::string config_text() {
  auto text = foundation::read_text_file(grok_config_path());
  if (!text) return "";
  return std::string(foundation::strip_utf8_bom(*text));
}

// The value of `key` in the table `table` ("models", "model.lumenhold"): a
// quoted value with its quotes removed and escapes undone, anything else
// trimmed as written; "" when the table or key is not there.
std::string grok_table_value(std::string_view text, std::string_view table, std::string_view key) {
  // Starts false, so keys above the first header are not taken for the table's.
  bool inside = false;
  for (const auto& line : foundation::scan_toml_lines(text)) {
    if (foundation::is_toml_header(line)) {
      auto name = internal::table_name_of(line);
      // Set anew at each header. In [model.x] followed by [model.x.extra], the second name differs
      // and ends the search in the first. A [[…]] header has no name here and ends it too.
      inside = name && *name == table;
      continue;
    }
    if (!inside) continue;
    // The first match wins.
    if (auto value = internal::value_text_of(line, key)) return unquoted(*value);
  }
  return "";
}

}  // namespace

OrderedJson to_json(const GrokStatus& s) {
  OrderedJson j;
  // The plain key stays in the struct; JSON gets the masked form.
  j["apiKey"] = foundation::mask_key_for_status(s.api_key);
  j["baseUrl"] = s.base_url;
  j["model"] = s.model;
  j["defaultModelId"] = s.default_model_id;
  j["apiBackend"] = s.api_backend;
  j["configPath"] = s.config_path;
  j["configExists"] = s.config_exists;
  j["source"] = s.source;
  return j;
}

GrokStatus read_grok_current_config() {
  GrokStatus s;
  const fs::path path = grok_config_path();
  s.config_path = foundation::path_text(path);
  std::error_code ec;
  // The link itself is tested, so a dangling link counts as an existing file. The error code keeps
  // the call from throwing.
  s.config_exists = fs::exists(fs::symlink_status(path, ec));
  s.source = "none";
  const std::string text = config_text();
  // For a missing or blank file this block is skipped and default_model_id stays empty, which is
  // how diagnostics finds that no default is set.
  if (!foundation::trim(text).empty()) {
    const std::string managed = std::string("model.") + kManagedModelTable;
    s.default_model_id = grok_table_value(text, "models", "default");
    // With text but no default, the managed table is the one looked at.
    if (s.default_model_id.empty()) s.default_model_id = kManagedModelTable;
    const std::string table = "model." + s.default_model_id;
    s.api_key = grok_table_value(text, table, "api_key");
    s.base_url = grok_table_value(text, table, "base_url");
    s.model = grok_table_value(text, table, "model");
    s.api_backend = grok_table_value(text, table, "api_backend");
    // The managed table helps out only when the chosen one has no key and the managed one has. Say
    // default is "other", [model.other] holds just model "a", and [model.lumenhold] holds a key, a
    // base_url and model "b": the result is that key and base_url, model "a" and default_model_id
    // "lumenhold".
    if (s.api_key.empty()) {
      if (std::string key = grok_table_value(text, managed, "api_key"); !key.empty()) {
        s.api_key = key;
        auto fill = [&](std::string& field, const char* name) {
          if (field.empty()) field = grok_table_value(text, managed, name);
        };
        fill(s.base_url, "base_url");
        fill(s.model, "model");
        fill(s.api_backend, "api_backend");
        s.default_model_id = kManagedModelTable;
      }
    }
    if (!s.api_key.empty() || !s.base_url.empty()) s.source = "config.toml";
  }
  // A source already set to "config.toml" stays: a file with a base_url but no key takes its key
  // from the environment and still reports the file.
  if (s.api_key.empty()) {
    if (auto v = first_variable("XAI_API_KEY", "GROK_API_KEY")) {
      s.api_key = *v;
      if (s.source == "none") s.source = "env";
    }
  }
  if (s.base_url.empty()) {
    auto v = first_variable("XAI_BASE_URL", "GROK_BASE_URL");
    // The base URL always ends up with a value here and leaves source as it was, so source "none"
    // can come with the default URL.
    s.base_url = v ? *v : kDefaultGrokBaseUrl;
  }
  if (s.model.empty()) s.model = platform::read_user_env_var("XAI_MODEL").value_or("");
  if (s.api_backend.empty()) s.api_backend = default_api_backend();
  return s;
}

// The settings are read before the store is locked; the duplicate check and the append share one
// update, so no other store change can come between them.
Result<GrokProfile> import_grok_current(const std::string& name) {
  if (auto s = profiles::check_profile_name(name); !s) return std::move(s).take_error();
  const GrokStatus s = read_grok_current_config();
  if (s.api_key.empty() && s.base_url.empty())
    return Err("未检测到当前 Grok 配置（~/.grok/config.toml 或环境变量）");
  if (s.api_key.empty())
    return Err("未检测到 API Key（请检查 ~/.grok/config.toml 或 XAI_API_KEY）");
  GrokProfile p;
  auto saved = update_grok_profiles([&](GrokProfilesData& data) -> Status {
    // Key and base URL together decide, compared exactly. The same key with another URL is a new
    // profile, and name and model do not count.
    for (const auto& stored : data.profiles)
      if (stored.api_key == s.api_key && stored.base_url == s.base_url) return Err("该配置已存在");
    p.id = foundation::new_uuid_v4();
    p.name = name.empty() ? "导入的 Grok 配置" : name;
    p.api_key = s.api_key;
    p.base_url = foundation::trim(s.base_url).empty() ? kDefaultGrokBaseUrl : s.base_url;
    p.model = s.model;
    p.api_backend = normalize_api_backend(s.api_backend);
    p.created_at = foundation::now_millis_string();
    p.is_active = true;
    // Clears the old active mark in the same save that adds the new active profile, so just one is
    // left active.
    for (auto& stored : data.profiles) stored.is_active = false;
    data.profiles.push_back(p);
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return p;
}

OrderedJson to_json(const GrokDiagnostics& d) {
  OrderedJson j;
  j["configPath"] = d.config_path;
  j["configExists"] = d.config_exists;
  j["hasDefaultModel"] = d.has_default_model;
  j["hasApiKey"] = d.has_api_key;
  j["hasBaseUrl"] = d.has_base_url;
  j["defaultModelId"] = d.default_model_id;
  j["model"] = d.model;
  j["baseUrl"] = d.base_url;
  j["apiBackend"] = d.api_backend;
  j["activeProfileName"] = d.active_profile_name;
  j["source"] = d.source;
  j["issues"] = d.issues;
  j["suggestions"] = d.suggestions;
  j["lastCheckedAt"] = d.last_checked_at;
  return j;
}

GrokDiagnostics get_grok_diagnostics() {
  const GrokStatus s = read_grok_current_config();
  GrokDiagnostics d;
  // Binding to the member keeps the loaded temporary alive for the whole loop. The first active
  // profile gives the name, which stays empty when there is none.
  for (const auto& p : load_grok_profiles().profiles) {
    if (p.is_active) {
      d.active_profile_name = p.name;
      break;
    }
  }
  // A row whose test holds adds one issue and one suggestion, so both lists have the same length
  // and entry i of one belongs to entry i of the other.
  const struct {
    bool holds;
    const char* issue;
    std::string suggestion;
  } checks[] = {
      {!s.config_exists, "~/.grok/config.toml 不存在",
       "点击切换任意 Grok 配置，将自动创建并写入 config.toml"},
      {s.api_key.empty(), "未检测到 API Key",
       "在 Grok 页添加配置并切换，或手动填写 [model.*].api_key"},
      {s.base_url.empty(), "未检测到 Base URL",
       std::string("切换配置时会写入 base_url，默认 ") + kDefaultGrokBaseUrl},
      {s.default_model_id.empty(), "未设置 [models].default",
       "切换配置会把 default 设为 lumenhold 托管段"},
  };
  for (const auto& c : checks) {
    if (!c.holds) continue;
    d.issues.push_back(c.issue);
    d.suggestions.push_back(c.suggestion);
  }
  d.has_default_model = !s.default_model_id.empty();
  d.has_api_key = !s.api_key.empty();
  d.has_base_url = !s.base_url.empty();
  d.config_path = s.config_path;
  d.config_exists = s.config_exists;
  d.default_model_id = s.default_model_id;
  d.model = s.model;
  d.base_url = s.base_url;
  d.api_backend = s.api_backend;
  d.source = s.source;
  d.last_checked_at = foundation::now_millis_string();
  return d;
}

Result<std::string> backup_grok_runtime() {
  const fs::path dir = profiles::backups_dir() / "grok-runtime";
  if (auto made = foundation::create_private_dir(dir); !made)
    return Err("创建备份目录失败: " + made.error());
  const std::string stamp = foundation::backup_stamp(foundation::now_millis());
  // The result has two layers: an error when the copy failed, and an empty optional when there was
  // no file to copy. That is why the path is dereferenced twice below.
  auto copy = profiles::try_backup_runtime_file(dir, grok_config_path(), "config", stamp, "toml");
  if (!copy) return std::move(copy).take_error();
  if (!*copy) return Err("没有可备份的 ~/.grok/config.toml");
  return **copy;
}

Result<std::string> open_grok_config_folder() {
  // Created first, so the folder can be opened even before the CLI has made it.
  if (auto made = foundation::create_folders(grok_dir()); !made)
    return Err("创建 ~/.grok 失败: " + made.error());
  return foundation::open_folder(foundation::path_text(grok_dir()));
}

}  // namespace lumenhold::grok
