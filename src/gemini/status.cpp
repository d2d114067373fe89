/*
 * Gathers what the Gemini CLI is set up with from settings.json and the user variables into one
 * GeminiStatus. The file is read first, under the settings lock; the variables are read after it,
 * and a model variable replaces the file's model. The status output masks the key, while the
 * import stores the plain one as a new profile and holds the switch lock from the read to the
 * save.
 */
#include "gemini/status.h"

#include <mutex>
#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "gemini/switch.h"
#include "platform/user_env.h"
#include "profiles/input_rules.h"

namespace lumenhold::gemini {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

// Gives "" for a missing path and for a value that is not a string, so {"model": "x"} yields ""
// for "/model/name" and does not throw.
std::string text_at(const Json& doc, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!doc.contains(ptr)) return "";
  const Json& v = doc.at(ptr);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

foundation::OrderedJson to_json(const GeminiStatus& s) {
  foundation::OrderedJson j;
  j["apiKey"] = foundation::mask_key_for_status(s.api_key);
  j["baseUrl"] = s.base_url;
  j["model"] = s.model;
  j["authType"] = s.auth_type;
  j["settingsPath"] = s.settings_path;
  j["settingsExists"] = s.settings_exists;
  j["source"] = s.source;
  return j;
}

GeminiStatus read_gemini_current_config() {
  GeminiStatus s;
  Json doc = Json::object();
  if (const auto path = gemini_settings_path()) {
    s.settings_path = foundation::path_text(*path);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. So does a path
    // whose state cannot be determined, because that is reported as a type other than not_found.
    s.settings_exists = fs::symlink_status(*path, ec).type() != fs::file_type::not_found;
    std::lock_guard lock(gemini_settings_lock());
    if (auto read = foundation::read_json_file(*path)) doc = std::move(read).value();
  }
  s.auth_type = text_at(doc, "/security/auth/selectedType");
  s.model = text_at(doc, "/model/name");
  s.api_key = platform::read_user_env_var(kGeminiApiKeyVar).value_or("");
  s.base_url = platform::read_user_env_var(kGeminiBaseUrlVar).value_or("");
  // A variable that is set wins even when its value is empty; the file's model stays only when the
  // variable is absent.
  if (auto model = platform::read_user_env_var(kGeminiModelVar)) s.model = *model;
  // The key alone decides: with a key set the source is "env" even if the model came from the
  // file.
  s.source = !s.api_key.empty() ? "env" : s.settings_exists ? "settings.json" : "none";
  return s;
}

std::optional<GeminiStatus> get_gemini_status() {
  GeminiStatus s = read_gemini_current_config();
  if (s.api_key.empty() && !s.settings_exists) return std::nullopt;
  return s;
}

Result<GeminiProfile> import_gemini_current(const std::string& name) {
  if (auto s = profiles::check_profile_name(name); !s) return std::move(s).take_error();
  // A switch running now would change what is read halfway.
  std::lock_guard switch_lock(gemini_switch_lock());
  const GeminiStatus current = read_gemini_current_config();
  if (current.api_key.empty()) return Err("未检测到 GEMINI_API_KEY");
  GeminiProfile p;
  // The duplicate test runs on the list loaded for this update and before any flag is cleared, so
  // a refusal leaves the data unedited. It compares key and base URL but not the model: the same
  // pair with another model is still a duplicate.
  auto s = gemini_store().update([&](GeminiProfilesData& data) -> Status {
    for (const auto& stored : data.profiles) {
      if (stored.api_key == current.api_key && stored.base_url == current.base_url)
        return Err("该配置已存在");
    }
    // Clearing the others first leaves the imported profile as the single active one.
    for (auto& stored : data.profiles) stored.is_active = false;
    p.id = foundation::new_uuid_v4();
    const std::string trimmed = foundation::trim(name);
    p.name = trimmed.empty() ? std::string("导入的 Gemini 配置") : trimmed;
    p.api_key = current.api_key;
    p.base_url = current.base_url;
    p.model = current.model;
    p.created_at = foundation::now_millis_string();
    p.is_active = true;
    data.profiles.push_back(p);
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return p;
}

}  // namespace lumenhold::gemini
