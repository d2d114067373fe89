/*
 * Applies a stored profile to the Gemini CLI in two places, settings.json and the user variables,
 * as the snapshot and write steps of a plan that the shared switch runner carries out. The
 * snapshot step takes the settings lock, records the file and the variables, and refuses a file
 * that does not parse; the write step then edits the file before it sets the variables. The locks
 * nest in one order, switch lock first and settings lock second, and the import in the status code
 * follows the same order.
 */
#include "gemini/switch.h"

#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "gemini/profile_store.h"
#include "platform/known_folders.h"
#include "platform/user_env.h"
#include "profiles/switch_runner.h"

namespace lumenhold::gemini {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr const char* kSettingsName = "~/.gemini/settings.json";

// Returns the named member as an object to write into, creating it when absent and replacing a
// value of another type: a "security" holding "x" becomes {}. The parent must itself be an object.
Json& object_member(Json& parent, const char* name) {
  Json& member = parent[name];
  if (!member.is_object()) member = Json::object();
  return member;
}

// The settings text with the managed members set on what the file holds;
// the user's others stay.
Result<std::optional<std::string>> edited_settings(const foundation::VersionedRead& read,
                                                   const std::string& model) {
  Json doc = Json::object();
  // Neither bytes nor an error means there is no content to keep, and the edit starts from {}. A
  // read error, invalid UTF-8 and a parse failure all end in the same refusal, so content that
  // could not be understood is not overwritten.
  if (read.bytes || read.error) {
    std::optional<std::string> problem = read.error;
    Result<Json> parsed = Json::object();
    if (!problem && !foundation::is_valid_utf8(*read.bytes))
      problem = "stream did not contain valid UTF-8";
    if (!problem) {
      parsed = foundation::parse_json(*read.bytes);
      if (!parsed) problem = parsed.error();
    }
    if (problem) return Err(std::string("读取 ") + kSettingsName + " 失败，未切换: " + *problem);
    if (parsed->is_object()) doc = std::move(parsed).value();
  }
  Json& auth = object_member(object_member(doc, "security"), "auth");
  auth["selectedType"] = "gemini-api-key";
  Json& model_member = object_member(doc, "model");
  // An empty model removes the name and keeps its neighbours: {"model": {"name": "a", "x": 1}}
  // keeps "x" and loses "name".
  if (model.empty())
    model_member.erase("name");
  else
    model_member["name"] = model;
  auto text = foundation::to_pretty_json(doc);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(text).value());
}

// An empty value deletes the variable instead of setting it to "", so a profile without a base URL
// or model leaves none from the previous profile behind.
Status set_or_delete(const char* name, const std::string& value) {
  return value.empty() ? platform::delete_user_env_var(name)
                       : platform::set_user_env_var(name, value);
}

Status write_profile_to_gemini(const GeminiProfile& profile) {
  const auto path = gemini_settings_path();
  if (!path) return Err(std::string("无法定位 ") + kSettingsName + "：HOME 未设置为绝对路径");
  const std::string model = foundation::trim(profile.model);
  if (auto made = foundation::create_folders(path->parent_path()); !made)
    return Err(std::string("写入 ") + kSettingsName + " 失败: " + made.error());
  // The Gemini CLI writes this file too, and it may hold MCP servers' tokens:
  // the members are set on what it holds at the write, and a new file is
  // private.
  bool read_ok = false;
  Status written = foundation::merge_into_file(
      *path,
      [&](const foundation::VersionedRead& read) {
        auto text = edited_settings(read, model);
        read_ok = text.ok();
        return text;
      },
      foundation::Secrecy::kSecret);
  // read_ok separates the two failures. When the edit itself failed, its message already names the
  // file and goes out unchanged; when the edit succeeded, the failure came from the write and gets
  // the write prefix.
  if (!written)
    return read_ok ? Err(std::string("写入 ") + kSettingsName + " 失败: " + written.error())
                   : written;

  std::string base_url = foundation::trim(profile.base_url);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // Each step returns at the first failure and undoes nothing here; putting back the file and the
  // variables already written is left to the switch runner, which has the snapshot.
  if (auto s = platform::set_user_env_var(kGeminiApiKeyVar, foundation::trim(profile.api_key)); !s)
    return s;
  if (auto s = set_or_delete(kGeminiBaseUrlVar, base_url); !s) return s;
  if (auto s = set_or_delete(kGeminiModelVar, model); !s) return s;
  // Reached only after all three variables are in place, so programs told of the change do not
  // read a half-written set.
  platform::broadcast_environment_change();
  return Ok();
}

Result<profiles::FileSetSnapshot> take_gemini_snapshot() {
  profiles::FileSetSnapshot s;
  if (const auto path = gemini_settings_path()) {
    s.record_folder(path->parent_path());
    if (auto r = s.record_file(*path); !r)
      return Err(std::string("读取 ") + kSettingsName + " 失败，未切换: " + r.error());
    // A file the write step would refuse stops the switch before anything
    // is written, so nothing needs putting back.
    if (const auto& bytes = s.files.back().bytes) {
      if (auto parsed = foundation::parse_json(*bytes); !parsed)
        return Err(std::string("读取 ") + kSettingsName + " 失败，未切换: " + parsed.error());
    }
  }
  // A variable written by the write step has to be in this list as well, or a failed switch could
  // not put it back.
  for (const char* name : {kGeminiApiKeyVar, kGeminiBaseUrlVar, kGeminiModelVar})
    s.record_variable(name);
  return s;
}

}  // namespace

std::optional<fs::path> gemini_settings_path() {
  auto home = platform::home_dir();
  if (!home || !home->is_absolute()) return std::nullopt;
  return *home / ".gemini" / "settings.json";
}

// Recursive, so code that takes this lock can also run on a thread that already holds it, as
// during a switch.
std::recursive_mutex& gemini_settings_lock() {
  static std::recursive_mutex m;
  return m;
}

std::mutex& gemini_switch_lock() {
  static std::mutex m;
  return m;
}

Status switch_gemini_profile(const std::string& id) {
  // Taken with the snapshot (inside the switch lock) and held through any
  // restore, so no other writer of settings.json runs between the two.
  std::unique_lock settings(gemini_settings_lock(), std::defer_lock);
  profiles::SwitchPlan<GeminiProfilesData, GeminiProfile> plan;
  plan.store = &gemini_store();
  plan.lock = &gemini_switch_lock();
  plan.busy_error = "正在切换 Gemini 配置，请稍后重试";
  plan.key_check = [](const GeminiProfile& p) {
    return foundation::undecryptable_key_message(p.api_key, gemini_profile_label(p));
  };
  plan.take_snapshot = [&settings] {
    // The lock object lives in switch_gemini_profile and outlasts this callback, which keeps the
    // lock held until that function returns. The callback may run once per switch: locking a
    // unique_lock that already owns its mutex throws.
    settings.lock();
    return take_gemini_snapshot();
  };
  plan.write = [](const GeminiProfile& profile, profiles::SwitchRun&) {
    return write_profile_to_gemini(profile);
  };
  plan.internal_error_prefix = "切换 Gemini 配置时发生内部错误: ";
  plan.restore_failed = "；还原配置失败: ";
  auto run = profiles::run_switch(plan, id);
  if (!run) return std::move(run).take_error();
  return Ok();
}

}  // namespace lumenhold::gemini
