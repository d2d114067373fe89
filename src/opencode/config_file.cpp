/*
 * Finds OpenCode's configuration file, reads it into a JSON object and supplies the small edits
 * and name rules used on it. Reading goes from the path to the text and on to
 * parse_opencode_config, which also serves text already in hand. None of these functions takes the
 * lock, so a caller must hold opencode_config_lock across its whole read, change and write.
 */
#include "opencode/config_file.h"

#include <system_error>

#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/known_folders.h"

namespace lumenhold::opencode {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

// A set, valid UTF-8, non-blank variable, trimmed.
std::optional<std::string> usable_var(const char* name) {
  auto value = platform::env_var(name);
  if (!value || !foundation::is_valid_utf8(*value)) return std::nullopt;
  std::string trimmed = foundation::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool something_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link counts as present and is not mistaken
  // for a missing file.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

bool opencode_config_from_env() { return usable_var(kOpenCodeConfigVar).has_value(); }

fs::path opencode_config_path() {
  if (auto set = usable_var(kOpenCodeConfigVar)) return fs::path(*set);
  fs::path dir;
  if (auto xdg = usable_var("XDG_CONFIG_HOME"))
    dir = fs::path(*xdg) / "opencode";
  else
    dir = platform::home_dir().value_or(fs::path()) / ".config" / "opencode";
  // The .jsonc file wins when both exist; with neither, the .json name is returned though nothing
  // is there yet.
  if (something_at(dir / "opencode.jsonc")) return dir / "opencode.jsonc";
  return dir / "opencode.json";
}

std::recursive_mutex& opencode_config_lock() {
  // Recursive, so a thread that already holds it can call another function that locks it again.
  static std::recursive_mutex m;
  return m;
}

Result<Json> read_opencode_config(const fs::path& path) {
  if (!something_at(path)) return Json::object();
  auto text = foundation::read_text_file(path);
  if (!text) return Err("读取 OpenCode 配置失败: " + text.error());
  return parse_opencode_config(*text);
}

Result<Json> parse_opencode_config(std::string_view text) {
  // Empty text is not valid JSON, so it has to be caught before the parser sees it.
  if (foundation::trim(text).empty()) return Json::object();
  auto parsed = foundation::parse_json(text);
  // Strict JSON is tried first, so only text that fails goes through the comment stripper.
  if (!parsed) parsed = foundation::parse_json(foundation::strip_jsonc(text));
  if (!parsed) return Err("解析 OpenCode 配置失败（不是合法的 JSON/JSONC）: " + parsed.error());
  if (!parsed->is_object()) return Err("OpenCode 配置根节点必须是 JSON 对象");
  return parsed;
}

std::string normalize_opencode_provider_id(std::string_view text) {
  std::string id = foundation::lower_case(foundation::trim(text));
  return id.empty() ? std::string(kDefaultOpenCodeProvider) : id;
}

std::string opencode_model_ref(std::string_view provider_id, std::string_view model) {
  const std::string m = foundation::trim(model);
  if (m.empty()) return "";
  const std::string prefix = std::string(provider_id) + "/";
  // For provider "anthropic", "anthropic/x" stays as it is, while "openai/x" becomes
  // "anthropic/openai/x": only the given provider's own prefix counts.
  if (m.starts_with(prefix)) return m;
  return prefix + m;
}

Json& ensure_object_entry(Json& object, const std::string& name) {
  Json& member = object[name];
  // A value of another type, such as a string or an array, is discarded here. The returned
  // reference points into `object`, so edits through it change the document.
  if (!member.is_object()) member = Json::object();
  return member;
}

Json& ensure_opencode_model_entry(Json& models, const std::string& model) {
  if (!models.contains(model)) models[model] = Json{{"name", model}};
  return models[model];
}

}  // namespace lumenhold::opencode
