// The OpenCode profile store: `opencode_profiles.json` in the data directory,
// and its list, add, edit, delete and order operations.
//
// Every operation reads the file afresh and every change writes it whole,
// under the store lock. apiKey is plain in memory and encrypted on the way to
// disk. A file that fails the strict reader (a leading BOM is skipped) loads
// as an empty store, is logged as an ERROR, and is moved aside to
// "opencode_profiles.json.unreadable-<stamp>" before any save replaces it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/input_rules.h"
#include "profiles/profile_store.h"

namespace lumenhold::opencode {

inline constexpr const char* kOpenCodeProfilesFileName = "opencode_profiles.json";
// How add and update treat what the page sends (profiles/input_rules.h); no
// default base URL: a blank one stays blank.
inline constexpr profiles::InputRules kOpenCodeInputRules{"opencode",
                                                          profiles::BlankUrlOnUpdate::kDefault, ""};

struct OpenCodeProfile {
  std::string id;
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string provider_id;
  bool is_active = false;
  std::string created_at;

  bool operator==(const OpenCodeProfile&) const = default;
};

struct OpenCodeProfilesData {
  std::vector<OpenCodeProfile> profiles;
  bool operator==(const OpenCodeProfilesData&) const = default;
};

// What the page sends to add or edit a profile.
struct OpenCodeProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
};

// All members in their written order.
foundation::OrderedJson to_json(const OpenCodeProfile& p);
foundation::OrderedJson to_json(const OpenCodeProfilesData& d);

using OpenCodeStore = profiles::ProfileStore<OpenCodeProfilesData, OpenCodeProfile>;
const OpenCodeStore& opencode_store();

// "OpenCode 配置「{name}」", the label of decryption warnings and refusals.
std::string opencode_profile_label(const OpenCodeProfile& p);

// Never fails and never writes.
OpenCodeProfilesData load_opencode_profiles();
// Writes the whole document, then refreshes the tray. Error: the write's text.
Status save_opencode_profiles(const OpenCodeProfilesData& data);

// Error: "配置名称和 API Key 都必须填写" (nothing read or written), the save's text.
Result<OpenCodeProfile> add_opencode_profile(const OpenCodeProfileInput& input);
// The add's checks and the profile it would add (a new id, inactive,
// created now); nothing read or written.
Result<OpenCodeProfile> new_opencode_profile(const OpenCodeProfileInput& input);
// Errors: "配置名称不能为空" (a blank name), "配置未找到", the save's text.
// OpenCode's file is not rewritten.
Result<OpenCodeProfile> update_opencode_profile(const std::string& id,
                                                const OpenCodeProfileInput& input);
// Removes every profile with the id (none is no error). Error: the save's text.
Status delete_opencode_profile(const std::string& id);
// Also the start-up key migration's re-save: all ids in their order.
Result<OpenCodeProfilesData> reorder_opencode_profiles(const std::vector<std::string>& ids);

}  // namespace lumenhold::opencode
