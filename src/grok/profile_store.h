// The Grok profile store: `grok_profiles.json` in the data directory.
//
// Every operation reads the file afresh and every change writes it whole.
// `apiKey` is plain in memory and encrypted on the way to disk. A file that
// fails the strict reader (a leading BOM is skipped) loads as an empty store,
// is logged as an ERROR, and is moved aside to
// "grok_profiles.json.unreadable-<stamp>" before any save replaces it.
//
// A load-change-save holds the store lock (recursive): use
// update_grok_profiles.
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

namespace lumenhold::grok {

inline constexpr const char* kGrokProfilesFileName = "grok_profiles.json";
// xAI's public API: the default base URL of Grok profiles, written into the
// store and the user environment, never called by the program.
inline constexpr const char* kXaiPublicEndpoint = "https://api.x.ai/v1";
// The base URL written when a profile has none.
inline constexpr const char* kDefaultGrokBaseUrl = kXaiPublicEndpoint;
// How add and update treat what the page sends (profiles/input_rules.h).
inline constexpr profiles::InputRules kGrokInputRules{
    "grok", profiles::BlankUrlOnUpdate::kKeepStored, kXaiPublicEndpoint};

struct GrokProfile {
  std::string id;
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string api_backend = "chat_completions";
  bool is_active = false;
  std::string created_at;

  bool operator==(const GrokProfile&) const = default;
};

struct GrokProfilesData {
  std::vector<GrokProfile> profiles;
  bool operator==(const GrokProfilesData&) const = default;
};

inline std::string default_api_backend() { return "chat_completions"; }
// "messages" or "responses" for exactly that word (blanks around it allowed),
// else "chat_completions".
std::string normalize_api_backend(std::string_view backend);

foundation::OrderedJson to_json(const GrokProfile& p);
foundation::OrderedJson to_json(const GrokProfilesData& d);

// Strict reader of the document (object or array form of each record).
Result<GrokProfilesData> parse_grok_profiles(std::string_view text);

using GrokStore = profiles::ProfileStore<GrokProfilesData, GrokProfile>;
const GrokStore& grok_store();

// "Grok 配置「{name}」", the label of decryption warnings and refusals.
std::string grok_profile_label(const GrokProfile& p);

GrokProfilesData load_grok_profiles();
// Writes the whole document, then refreshes the tray. Error: the write's text.
Status save_grok_profiles(const GrokProfilesData& data);
// Load, change, save under the store lock; `change` may stop with an error.
Status update_grok_profiles(const std::function<Status(GrokProfilesData&)>& change);

}  // namespace lumenhold::grok
