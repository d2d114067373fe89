// How the add and update of each profile tool treat what the page sends, as
// one table with a row per tool. The tools' rules look alike and differ in
// small ways (what counts as empty, what a blank base URL means on update);
// each rule below is one function, run with the tool's row, so a difference
// is a value in the table and never a second copy of the code.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::profiles {

// The public Gemini API endpoint: written into the store and the user
// environment as the default base URL, never called by the program.
inline constexpr const char* kGeminiPublicEndpoint = "https://generativelanguage.googleapis.com";
// xAI's public API, the same way for Grok profiles.
inline constexpr const char* kXaiPublicEndpoint = "https://api.x.ai/v1";

enum class Blank {
  kTrimmed,     // empty after trimming white space
  kAsReceived,  // empty as sent (a text of only blanks is not empty)
};

enum class BlankUrlOnUpdate {
  kDefault,     // becomes the tool's default endpoint
  kKeepStored,  // the stored base URL stays
};

struct InputRules {
  const char* tool;
  // Add refuses a name or key that is empty in this sense.
  Blank required;
  // Update keeps the stored name or key when the given one is empty in this
  // sense; otherwise the trimmed text replaces it.
  Blank keep_stored;
  BlankUrlOnUpdate blank_url_on_update;
  const char* default_base_url;  // "" for a tool without one: a blank URL stays blank
};

// The row of a tool ("gemini", "grok", "opencode"). Asking for a tool without a row is a
// programming error (it aborts).
const InputRules& input_rules(std::string_view tool);

// The longest profile name any store keeps, in characters (code points).
inline constexpr std::size_t kMaxProfileNameChars = 100;
// Error "配置名称不能超过 100 个字符" for a longer name (after trimming); every
// store's add and update run it.
Status check_name_length(std::string_view name);

// Error "配置名称和 API Key 都必须填写" when the name or the key is empty.
Status check_required(const InputRules& rules, std::string_view name, std::string_view api_key);
// The name or key an update stores.
std::string updated_text(const InputRules& rules, std::string_view stored, std::string_view given);
// The base URL an add stores: trimmed, trailing "/" removed, the default
// when nothing is left.
std::string added_base_url(const InputRules& rules, std::string_view given);
// The base URL an update stores.
std::string updated_base_url(const InputRules& rules, std::string_view stored,
                             std::string_view given);

}  // namespace lumenhold::profiles
