// The Claude Code profile store: `profiles.json` in the data directory.
//
// Every operation reads the file afresh and every change writes it whole.
// Keys are plain in memory, encrypted on the way to disk. A file that fails
// the strict reader loads as an empty store (logged), and is moved aside to
// "profiles.json.unreadable-<stamp>" before any save replaces it.
//
// A load-change-save holds the store lock: use update_claude_profiles, or take
// claude_store_lock() around load and save. The lock is recursive.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/profile_store.h"

namespace lumenhold::claude {

struct Profile {
  std::string id;
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string model_id;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  std::string api_format = "anthropic";
  bool proxy_failover = false;
  bool proxy_takeover = false;
  bool is_active = false;
  std::string created_at;

  bool operator==(const Profile&) const = default;
};

struct ProfilesData {
  std::vector<Profile> profiles;
};

inline constexpr const char* kProfilesFileName = "profiles.json";

using ClaudeStore = profiles::ProfileStore<ProfilesData, Profile>;
// The store object itself: its mapping, reader and lock.
const ClaudeStore& claude_store();

// The 13 members in declared order.
foundation::OrderedJson to_json(const Profile& p);
foundation::OrderedJson to_json(const ProfilesData& d);

// Strict reader of the document (a leading UTF-8 BOM is skipped). Error: the
// JSON reader's text.
Result<ProfilesData> deserialize_profiles_data(std::string_view text);

std::recursive_mutex& claude_store_lock();

// Never fails; keys decrypted where this machine can; empty ids and createdAt
// repaired and written back.
ProfilesData load_claude_profiles();

// Writes the whole list, then refreshes the tray and the proxy's failover
// pool. Error: the write's text; then nothing else happened.
Status save_claude_profiles(const ProfilesData& data);

// The write alone (keys encrypted in a copy), with no tray or pool refresh.
Status write_claude_profiles_file(const std::filesystem::path& path, const ProfilesData& data);

// Load, change, save under the store lock. `change` returns an error to stop
// before the save.
Status update_claude_profiles(const std::function<Status(ProfilesData&)>& change);

inline Profile clone_claude_profile(const Profile& p) { return p; }

// "openai_chat" for that exact word (white space around it allowed), else "anthropic".
std::string normalize_claude_api_format(std::string_view format);

std::filesystem::path claude_profiles_path();

}  // namespace lumenhold::claude
