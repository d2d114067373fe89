// What the Gemini CLI runs with right now, whoever wrote it: the status the
// Gemini page shows, and its import as a new profile. Reads the user
// variables and ~/.gemini/settings.json; writes neither.
#pragma once

#include <optional>
#include <string>

#include "foundation/json.h"
#include "gemini/profile_store.h"
#include "platform/result.h"

namespace lumenhold::gemini {

struct GeminiStatus {
  std::string api_key;  // plain here; masked in to_json
  std::string base_url;
  std::string model;
  std::string auth_type;
  std::string settings_path;
  bool settings_exists = false;
  std::string source;  // "env", "settings.json" or "none"
};

// apiKey (masked), baseUrl, model, authType, settingsPath, settingsExists, source.
foundation::OrderedJson to_json(const GeminiStatus& s);

// Never fails: a missing or unreadable settings.json reads as {}.
GeminiStatus read_gemini_current_config();
// nullopt when there is no key and no settings file.
std::optional<GeminiStatus> get_gemini_status();

// Records the configuration in effect as a new, active profile. Errors:
// "配置名称不能超过 100 个字符", "未检测到 GEMINI_API_KEY", "该配置已存在", the save's text.
Result<GeminiProfile> import_gemini_current(const std::string& name);

}  // namespace lumenhold::gemini
