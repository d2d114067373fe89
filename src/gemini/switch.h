// The Gemini switch: makes one stored profile the one the Gemini CLI uses.
//
// It writes ~/.gemini/settings.json (security.auth.selectedType
// "gemini-api-key" and model.name; every other member stays, keys come out
// sorted) and the user variables GEMINI_API_KEY, GOOGLE_GEMINI_BASE_URL and
// GEMINI_MODEL, then marks the profile active in the store.
//
// It runs through profiles::run_switch under gemini_switch_lock() (shared by
// the page, the tray and deep links; a second switch fails at once with
// "正在切换 Gemini 配置，请稍后重试"). It refuses a key that cannot be
// decrypted here before anything is written or backed up, backs up every
// tool, and puts settings.json and the three variables back when any later
// step fails. A settings.json that is not strict JSON stops the switch with
// nothing changed.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"

namespace lumenhold::gemini {

inline constexpr const char* kGeminiApiKeyVar = "GEMINI_API_KEY";
inline constexpr const char* kGeminiBaseUrlVar = "GOOGLE_GEMINI_BASE_URL";
inline constexpr const char* kGeminiModelVar = "GEMINI_MODEL";

// ~/.gemini/settings.json; nullopt when HOME is not an absolute path.
std::optional<std::filesystem::path> gemini_settings_path();

// Held by everything that reads, changes and writes settings.json (the switch
// and the MCP list), so two writers never lose each other's members.
std::recursive_mutex& gemini_settings_lock();

std::mutex& gemini_switch_lock();

// Errors: "正在切换 Gemini 配置，请稍后重试", "配置未找到", the undecryptable-key
// message, "读取 ~/.gemini/settings.json 失败，未切换: {}", "写入
// ~/.gemini/settings.json 失败: {}", the environment's or the save's text (then
// what the switch wrote is back as it was; a failed restore adds
// "；还原配置失败: {}").
Status switch_gemini_profile(const std::string& id);

}  // namespace lumenhold::gemini
