/*
 * Reads Codex's effective settings from config.toml, auth.json and the user's environment
 * variables, and can store them as a profile. The toml_* lookups scan the text line by line and
 * hand the value part to the TOML parser; read_codex_current_config() combines them with the other
 * sources in a fixed precedence. get_codex_status() adds the account login to that result.
 * import_codex_current() takes the same reading under the switch lock, then the store lock, and
 * saves it as the active profile.
 */
#include "codex/status.h"

#include <mutex>
#include <system_error>

#include "codex/config_writer.h"
#include "codex/image_skill.h"
#include "codex/internal/entry_exists.h"
#include "codex/profile_commands.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "platform/user_env.h"
#include "profiles/input_rules.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;

namespace {

// The value after the first "=", read as TOML reads it (quotes, escapes, a
// comment after it).
std::string value_after_equals(std::string_view trimmed) {
  // Splitting at the first "=" leaves later ones in the value: `key = "a=b"` gives a=b.
  const auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return "";
  return foundation::toml_value_as_text(foundation::parse_toml_value_text(trimmed.substr(eq + 1)));
}

// A missing file, broken JSON, a root that is not an object and a key that is not a string all
// give "", which the caller takes as the cue to try the bearer token.
std::string auth_json_key() {
  auto bytes = foundation::read_file(codex_auth_path());
  if (!bytes) return "";
  auto doc = foundation::parse_json(*bytes);
  if (!doc || !doc->is_object()) return "";
  auto it = doc->find("OPENAI_API_KEY");
  if (it == doc->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A user variable wins over the [gpt_image_2] table unless it is blank. The blank test works on a
// trimmed copy; the value itself is returned as it was read.
std::string env_or_table(const char* var, std::string_view text, const char* table_key) {
  if (auto v = platform::read_user_env_var(var); v && !foundation::trim(*v).empty()) return *v;
  return toml_table_value(text, "gpt_image_2", table_key);
}

// The first line (outside multi-line strings) whose trimmed text begins with
// `prefix`, trimmed; nullopt when there is none.
std::optional<std::string> toml_first_line_with_prefix(std::string_view text,
                                                       std::string_view prefix) {
  for (const auto& line : foundation::scan_toml_lines(text)) {
    if (line.in_string) continue;
    std::string t = foundation::trim(line.text);
    if (t.rfind(prefix, 0) == 0) return t;
  }
  return std::nullopt;
}

}  // namespace

std::string toml_top_value(std::string_view text, std::string_view key) {
  // The blank and "=" belong to the prefix so that a search for `model` does not stop at a
  // `model_provider = ...` line.
  const std::string prefix = std::string(key) + " =";
  for (const auto& line : foundation::scan_toml_lines(text)) {
    // Root keys end at the first table header. Reading on would take a `model` of some later table
    // for the root one.
    if (foundation::is_toml_header(line)) break;
    if (line.in_string) continue;
    const std::string t = foundation::trim(line.text);
    if (t.rfind(prefix, 0) == 0) return value_after_equals(t);
  }
  return "";
}

std::string toml_any_value(std::string_view text, std::string_view key) {
  auto line = toml_first_line_with_prefix(text, std::string(key) + " =");
  return line ? value_after_equals(*line) : "";
}

std::string toml_table_value(std::string_view text, std::string_view table, std::string_view key) {
  const std::string prefix = std::string(key) + " =";
  const std::string wanted_header = "[" + std::string(table) + "]";
  bool inside = false;
  for (const auto& line : foundation::scan_toml_lines(text)) {
    if (foundation::is_toml_header(line)) {
      const std::string t = foundation::trim(line.text);
      // Recomputed at each header, so leaving the table switches the search off and a later header
      // of the same name switches it on again. The parsed name also catches a header written
      // differently from the plain "[table]" form; array headers, which begin with "[[", are kept
      // out of that comparison.
      inside = t == wanted_header ||
               (t.rfind("[[", 0) != 0 && foundation::toml_header_name(line) == table);
      continue;
    }
    if (!inside || line.in_string) continue;
    const std::string t = foundation::trim(line.text);
    if (t.rfind(prefix, 0) == 0) return value_after_equals(t);
  }
  return "";
}

std::string toml_unquote(std::string_view text) {
  std::string t = foundation::trim(text);
  // The length check keeps a lone quote from being counted as both the opening and the closing
  // one. Mismatched quotes, as in 'abc", stay in place.
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    return t.substr(1, t.size() - 2);
  return t;
}

// Looks through all tables, because the token may stand in a provider's table as well as at the
// root.
std::string toml_bearer_token(std::string_view text) {
  auto line = toml_first_line_with_prefix(text, "experimental_bearer_token");
  return line ? value_after_equals(*line) : "";
}

foundation::OrderedJson to_json(const CodexStatus& s) {
  foundation::OrderedJson j;
  j["apiKey"] = s.config.api_key;
  j["baseUrl"] = s.config.base_url;
  j["model"] = s.config.model;
  j["imageApiKey"] = s.config.image_api_key;
  j["imageBaseUrl"] = s.config.image_base_url;
  j["imageSkillInstalled"] = s.config.image_skill_installed;
  j["accountLogin"] = s.account_login;
  return j;
}

// The byte order mark is split off, since it would otherwise stand before the first key and keep
// that line from matching its prefix.
std::string read_codex_config_text() {
  auto text = foundation::read_text_file(codex_config_path());
  return text ? foundation::BomText(*text).text : std::string();
}

CodexCurrentConfig read_codex_current_config() {
  const std::string text = read_codex_config_text();
  CodexCurrentConfig c;
  // auth.json takes precedence; the token in config.toml counts only when auth.json yields no key.
  c.api_key = auth_json_key();
  if (c.api_key.empty()) c.api_key = toml_bearer_token(text);
  c.image_api_key = env_or_table(kImageApiKeyVar, text, "api_key");
  c.image_base_url = env_or_table(kImageBaseUrlVar, text, "base_url");
  // Both the description and the script must be there; a half-installed skill reads as not
  // installed.
  c.image_skill_installed = internal::entry_exists(codex_image_skill_dir() / "SKILL.md") &&
                            internal::entry_exists(codex_image_skill_script_path());
  // The base URL follows the chosen provider: `model_provider = "custom"` leads to base_url in
  // [model_providers.custom]. With no provider, or a blank address in its table, the root base_url
  // is used.
  const std::string provider = foundation::trim(toml_top_value(text, "model_provider"));
  if (!provider.empty())
    c.base_url = toml_table_value(text, "model_providers." + provider, "base_url");
  if (foundation::trim(c.base_url).empty()) c.base_url = toml_top_value(text, "base_url");
  c.model = toml_top_value(text, "model");
  return c;
}

CodexStatus get_codex_status() {
  const std::string text = read_codex_config_text();
  CodexStatus s;
  s.config = read_codex_current_config();
  // Both root keys must match exactly; the openai provider without the forced chatgpt login does
  // not count as an account login.
  s.account_login = toml_top_value(text, "model_provider") == "openai" &&
                    toml_top_value(text, "forced_login_method") == "chatgpt";
  return s;
}

Result<CodexProfile> import_codex_current(const std::string& name) {
  if (auto s = profiles::check_profile_name(name); !s) return std::move(s).take_error();
  // The switch lock comes first and the store lock second, the same order a switch uses; reversing
  // them here could deadlock the two. Holding it also keeps a switch from rewriting the files
  // between the reads below. It is a plain mutex, so a caller must not already hold it.
  std::lock_guard switch_lock(codex_switch_lock());
  const CodexCurrentConfig current = read_codex_current_config();
  if (current.api_key.empty()) return Err("未检测到当前 Codex 配置");
  const std::string text = read_codex_config_text();
  const auto bearer = toml_first_line_with_prefix(text, "experimental_bearer_token");
  const bool official = bearer && bearer->size() >= 25;

  // Held from the load to the save, so no other change to the store slips in between and gets
  // overwritten. It is recursive, which lets the load and save calls take it again.
  std::lock_guard store_lock(codex_store_lock());
  CodexProfilesData data = load_codex_profiles();
  for (const auto& p : data.profiles) {
    // A duplicate means the same key and the same address. One key used with two addresses makes
    // two profiles.
    if (p.api_key == current.api_key && p.base_url == current.base_url) return Err("该配置已存在");
  }
  CodexProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = name.empty() ? std::string("导入的 Codex 配置") : name;
  p.api_key = current.api_key;
  p.base_url = current.base_url;
  p.model = current.model;
  p.auth_mode = official ? kAuthModeOfficialQuota : kAuthModeAuthJson;
  p.wire_api = "responses";
  p.image_api_key = current.image_api_key;
  p.image_base_url = current.image_base_url;
  p.created_at = foundation::now_millis_string();
  p.is_active = true;
  // Runs before the store is touched, so a failure here returns with the saved profiles and their
  // active marks unchanged.
  if (auto s = apply_codex_image_skill(p); !s) return std::move(s).take_error();
  // Clears the old marks before the new profile is added, which leaves exactly one active: with A
  // active, the saved list has A inactive and the import active at the end.
  for (auto& other : data.profiles) other.is_active = false;
  data.profiles.push_back(p);
  if (auto s = save_codex_profiles(data); !s) return std::move(s).take_error();
  return p;
}

}  // namespace lumenhold::codex
