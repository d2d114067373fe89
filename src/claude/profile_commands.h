// Bodies of the Claude Code profile commands: create, edit, delete, order,
// export and import. Each loads the store, changes it and saves it whole
// under the store lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "claude/profile_store.h"
#include "platform/result.h"

namespace lumenhold::claude {

inline constexpr const char* kDefaultAnthropicBaseUrl = "https://api.anthropic.com";

struct ProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model_id;
  std::optional<std::string> api_format;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
  std::optional<std::string> haiku_model;
  std::optional<bool> proxy_failover;
  std::optional<bool> proxy_takeover;
};

Result<Profile> add_profile(const ProfileInput& input);
Result<Profile> update_profile(const std::string& id, const ProfileInput& input);
Status delete_profile(const std::string& id);
Result<ProfilesData> reorder_profiles(const std::vector<std::string>& ids);

// Copies profiles.json to `dest` and answers the absolute path written. Here
// and in the import a relative path is taken from the home folder.
Result<std::string> export_claude_profiles_file(const std::string& dest);
// Adds the profiles of `src` that the store does not hold yet; the count added.
Result<std::uint32_t> import_claude_profiles_file(const std::string& src);

}  // namespace lumenhold::claude
