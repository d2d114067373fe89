// The Gemini profile store: `gemini_profiles.json` in the data directory, and
// its list, add, edit, delete and order operations.
//
// Every operation reads the file afresh and every change writes it whole,
// under the store lock. apiKey is plain in memory and encrypted on the way to
// disk. A file that fails the strict reader (a leading BOM is skipped) loads
// as an empty store, is logged as an ERROR, and is moved aside to
// "gemini_profiles.json.unreadable-<stamp>" before any save replaces it, so
// no change drops the profiles it held.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/input_rules.h"
#include "profiles/profile_store.h"

namespace lumenhold::gemini {

inline constexpr const char* kGeminiProfilesFileName = "gemini_profiles.json";
// The public Gemini API endpoint: written into the store and the user
// environment as the default base URL, never called by the program.
inline constexpr const char* kGeminiPublicEndpoint = "https://generativelanguage.googleapis.com";
// How add and update treat what the page sends (profiles/input_rules.h).
inline constexpr profiles::InputRules kGeminiInputRules{
    "gemini", profiles::BlankUrlOnUpdate::kDefault, kGeminiPublicEndpoint};

struct GeminiProfile {
  std::string id;
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string model;
  bool is_active = false;
  std::string created_at;

  bool operator==(const GeminiProfile&) const = default;
};

struct GeminiProfilesData {
  std::vector<GeminiProfile> profiles;
  bool operator==(const GeminiProfilesData&) const = default;
};

// What the page sends to add or edit a profile.
struct GeminiProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model;
};

// All members in their written order.
foundation::OrderedJson to_json(const GeminiProfile& p);
foundation::OrderedJson to_json(const GeminiProfilesData& d);

using GeminiStore = profiles::ProfileStore<GeminiProfilesData, GeminiProfile>;
const GeminiStore& gemini_store();

// "Gemini 配置「{name}」", the label of decryption warnings and refusals.
std::string gemini_profile_label(const GeminiProfile& p);

// Never fails and never writes.
GeminiProfilesData load_gemini_profiles();
// Writes the whole document, then refreshes the tray. Error: the write's text.
Status save_gemini_profiles(const GeminiProfilesData& data);

// Error: "配置名称和 API Key 都必须填写" (nothing read or written), the save's text.
Result<GeminiProfile> add_gemini_profile(const GeminiProfileInput& input);
// The add's checks and the profile it would add (a new id, inactive,
// created now); nothing read or written.
Result<GeminiProfile> new_gemini_profile(const GeminiProfileInput& input);
// Errors: "配置名称不能为空" (a blank name), "配置未找到", the save's text. The
// Gemini CLI is not rewritten.
Result<GeminiProfile> update_gemini_profile(const std::string& id, const GeminiProfileInput& input);
// Removes every profile with the id (none is no error). Error: the save's text.
Status delete_gemini_profile(const std::string& id);
Result<GeminiProfilesData> reorder_gemini_profiles(const std::vector<std::string>& ids);

}  // namespace lumenhold::gemini
