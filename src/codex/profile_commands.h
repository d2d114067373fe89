// The Codex profile commands: list, add, edit, delete, order and switch. The
// tray's Codex section uses load_codex_profiles and switch_codex_profile.
//
// A switch runs through profiles::run_switch under codex_switch_lock()
// (shared by the page, the tray and deep links; a second switch waits). It
// refuses a profile whose apiKey or imageApiKey cannot be decrypted on this
// machine before anything is written, backs up every tool, snapshots Codex's
// files (config.toml, auth.json, models.json, AGENTS.md, the image skill) and
// the three image variables, marks the profile active under the store lock,
// and restores that snapshot when any later step fails.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codex/config_writer.h"
#include "codex/profile_store.h"
#include "platform/result.h"

namespace lumenhold::codex {

struct CodexProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> auth_mode;
  std::optional<std::string> wire_api;
  std::optional<std::string> model;
  std::optional<std::string> provider_name;
  std::optional<std::string> image_api_key;
  std::optional<std::string> image_base_url;
};

std::mutex& codex_switch_lock();

// Error: "配置名称和 API Key 都必须填写" (nothing read or written), the save's text.
Result<CodexProfile> add_codex_profile(const CodexProfileInput& input);
// The add's checks and the profile it would add (a new id, inactive,
// created now); nothing read or written.
Result<CodexProfile> new_codex_profile(const CodexProfileInput& input);
// Errors: "配置名称不能为空" (a blank name), "配置未找到", the save's text.
// Codex's files are not rewritten.
Result<CodexProfile> update_codex_profile(const std::string& id, const CodexProfileInput& input);
// Removes every profile with the id (none is no error). Error: the save's text.
Status delete_codex_profile(const std::string& id);
Result<CodexProfilesData> reorder_codex_profiles(const std::vector<std::string>& ids);

// Errors: "配置未找到", the undecryptable-key messages, the writer's, the image
// skill's or the save's text (then the snapshot is back in place; a failed
// restore adds "；还原配置失败: {}", every failure joined with "; ").
// `control_url` goes to the config writer (see config_writer.h).
Status switch_codex_profile(const std::string& id, const CodexControlUrl& control_url = {});

// What a switch that worked tells the user about the profile it wrote: Codex
// 0.1xx and later stop at start on `wire_api = "chat"` ("no longer
// supported"). Empty when there is nothing to say.
struct CodexSwitchWarning {
  std::string zh;
  std::string en;
};
std::optional<CodexSwitchWarning> codex_switch_warning(const std::string& id);

}  // namespace lumenhold::codex
