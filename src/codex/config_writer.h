// Writing one Codex profile into Codex's own files in the Codex home folder
// (CODEX_HOME, else ~/.codex): `config.toml` (a managed block at the top, the
// user's other keys and tables kept), `auth.json` (OPENAI_API_KEY, other
// members kept) and, for DeepSeek's own API, the model catalogue `models.json`.
//
// config.toml is edited line by line: multi-line strings are tracked so that
// their lines are never taken for keys or headers, and a managed root key
// goes together with the continuation lines of its value. Files are written
// in the order models.json, auth.json, config.toml; a later failure leaves
// the earlier ones written (the switch restores its snapshot).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codex/profile_store.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::codex {

inline constexpr const char* kDefaultCodexBaseUrl = "https://api.openai.com/v1";
inline constexpr const char* kDeepSeekApiHost = "api.deepseek.com";
inline constexpr const char* kCodexControlUrl = "http://127.0.0.1:3847/backend-api";
inline constexpr const char* kDeepSeekBaseInstructions =
    "You are Codex, an agent that collaborates with the user in the current workspace until the "
    "requested work "
    "is complete.";

// Held around every read-change-write of config.toml, so the switch, the MCP
// section and the plug-in tables never write over each other's change.
std::recursive_mutex& codex_config_lock();

std::filesystem::path codex_config_path();
std::filesystem::path codex_auth_path();
std::filesystem::path codex_models_path();
std::filesystem::path codex_agents_path();

// Provider "deepseek" (trimmed, exact) with a base URL whose host is the
// DeepSeek API host (optionally ":443", user info and path ignored).
bool is_deepseek_codex_config(std::string_view provider_name, std::string_view base_url);

// Whether a switch to the profile writes `wire_api = "chat"`: not in the
// official-account mode, nor for DeepSeek's endpoint, which take "responses".
bool writes_chat_wire_api(const CodexProfile& profile);

// The local control service's URL with its secret, which a caller that has
// the service hands the writer for `chatgpt_base_url`; asked once per write.
// Empty: kCodexControlUrl is written.
using CodexControlUrl = std::function<std::string()>;

// The managed block of the mode, ending with a line feed; `control_url` is
// the `chatgpt_base_url` (nullopt: kCodexControlUrl).
std::string render_codex_config_block(std::string_view provider_name, std::string_view model,
                                      std::string_view base_url, std::string_view api_key,
                                      std::string_view wire_api, bool official,
                                      const std::optional<std::string>& control_url = std::nullopt);

// The new config.toml: the block, then the kept root lines, then the kept
// tables, line feeds only, one final line feed (the write puts CR LF back
// into a file whose lines had them). A comment after a managed key's value
// (`model = "o3"  # note`) moves to the block's line of that key.
std::string merge_codex_config(std::string_view block, std::string_view old_text);

// One entry of models.json; keys in sorted order.
foundation::Json deepseek_model_catalog_entry(std::string_view base_instructions,
                                              std::string_view slug, std::string_view display_name);

// The whole write. Errors: "创建 ~/.codex 目录失败: {}", "读取 codex config.toml
// 失败: {}", "读取 codex auth.json 失败: {}" (an auth.json that exists but
// cannot be read: its login tokens are never replaced blindly), "写入 Codex
// DeepSeek 模型目录失败: {}", "写入 codex auth.json 失败: {}", "写入 codex
// config.toml 失败: {}". A config.toml given the control URL is private.
Status apply_codex_profile_config(const CodexProfile& profile, std::string_view base_url,
                                  const CodexControlUrl& control_url = {});

}  // namespace lumenhold::codex
