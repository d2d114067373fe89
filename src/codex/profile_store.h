// The Codex profile store: `codex_profiles.json` in the data directory.
//
// Every operation reads the file afresh and every change writes it whole.
// Keys (`apiKey`, `imageApiKey`) are plain in memory and encrypted on the way
// to disk. A file that fails the strict reader (a leading BOM is skipped)
// loads as an empty store, is logged as an ERROR, and is moved aside to
// "codex_profiles.json.unreadable-<stamp>" before any save replaces it.
//
// A load-change-save holds the store lock (recursive): use
// update_codex_profiles, or take codex_store_lock() around load and save.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/profile_store.h"

namespace lumenhold::codex {

inline constexpr const char* kCodexProfilesFileName = "codex_profiles.json";
inline constexpr const char* kAuthModeAuthJson = "auth_json";
inline constexpr const char* kAuthModeOfficialQuota = "official_account_api_quota";

struct CodexProfile {
  std::string id;
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string auth_mode = kAuthModeAuthJson;
  std::string wire_api = "responses";
  std::string model;
  std::string provider_name;
  std::string image_api_key;
  std::string image_base_url;
  bool is_active = false;
  std::string created_at;

  bool operator==(const CodexProfile&) const = default;
};

struct CodexProfilesData {
  std::vector<CodexProfile> profiles;
  bool image_base_url_migrated = false;

  bool operator==(const CodexProfilesData&) const = default;
};

inline std::string default_auth_mode() { return kAuthModeAuthJson; }
// "chat" for exactly that word (blanks around it allowed), else "responses".
std::string normalize_wire_api(std::string_view wire_api);

// All members in their written order.
foundation::OrderedJson to_json(const CodexProfile& p);
foundation::OrderedJson to_json(const CodexProfilesData& d);

// Strict reader of the document (object or array form of each record).
// Error: the reader's text ("missing field `createdAt`", ...).
Result<CodexProfilesData> parse_codex_profiles(std::string_view text);

// For each id in order the first profile not yet taken with that id, then
// the rest in their previous order.
std::vector<CodexProfile> reorder_codex_profile_list(const std::vector<CodexProfile>& profiles,
                                                     const std::vector<std::string>& ids);

using CodexStore = profiles::ProfileStore<CodexProfilesData, CodexProfile>;
// The store object itself: its mapping, reader and lock.
const CodexStore& codex_store();

// "Codex 配置「{name}」", the label of decryption warnings and refusals.
std::string codex_profile_label(const CodexProfile& p);

std::recursive_mutex& codex_store_lock();
std::filesystem::path codex_profiles_path();

// Never fails. A parsed document that has not had its one-time clearing of
// every imageBaseUrl gets it here and is saved (a failed save is not
// reported; the migration then runs again next time).
CodexProfilesData load_codex_profiles();

// Writes the whole document, then refreshes the tray. Error: the write's text.
Status save_codex_profiles(const CodexProfilesData& data);

// Load, change, save under the store lock. `change` returns an error to stop
// before the save.
Status update_codex_profiles(const std::function<Status(CodexProfilesData&)>& change);

}  // namespace lumenhold::codex
