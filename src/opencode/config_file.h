// OpenCode's own configuration file: where it is, how it is read (JSON that
// may carry comments and trailing commas), and the small rules the switch and
// the status share.
//
// Path: OPENCODE_CONFIG (trimmed) when set; else opencode.jsonc, when
// anything exists by that name, or opencode.json in $XDG_CONFIG_HOME/opencode
// or ~/.config/opencode. Two layouts occur: "provider" (entries with
// "options", text "model") and "providers" (entries with "settings", an
// object "model").
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::opencode {

// Written into the file as "$schema" when it has none; never fetched.
inline constexpr const char* kOpenCodeSchemaUrl = "https://opencode.ai/config.json";
inline constexpr const char* kDefaultOpenCodeProvider = "anthropic";
inline constexpr const char* kOpenCodeConfigVar = "OPENCODE_CONFIG";

std::filesystem::path opencode_config_path();
// True when the path comes from OPENCODE_CONFIG.
bool opencode_config_from_env();

// Held by every reader and writer of the configuration file.
std::recursive_mutex& opencode_config_lock();

// A missing path or a blank file gives {}. Errors: "读取 OpenCode 配置失败: {}",
// "解析 OpenCode 配置失败（不是合法的 JSON/JSONC）: {}" (the parse of the
// stripped text), "OpenCode 配置根节点必须是 JSON 对象".
Result<foundation::Json> read_opencode_config(const std::filesystem::path& path);
// The same for the file's text.
Result<foundation::Json> parse_opencode_config(std::string_view text);

// Trimmed and lower-cased; empty gives "anthropic".
std::string normalize_opencode_provider_id(std::string_view text);
// "{provider}/{model}" with the model trimmed; the model alone when it
// already starts with "{provider}/"; "" for a blank model.
std::string opencode_model_ref(std::string_view provider_id, std::string_view model);

// The object at `name`; a missing member or one of another type becomes {}.
foundation::Json& ensure_object_entry(foundation::Json& object, const std::string& name);
// Adds {"name": model} at `model` when missing; an existing member stays.
foundation::Json& ensure_opencode_model_entry(foundation::Json& models, const std::string& model);

}  // namespace lumenhold::opencode
