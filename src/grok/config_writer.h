// The Grok CLI's ~/.grok/config.toml as this program edits it: line by line,
// owning only the `default` key of [models] (set to "lumenhold") and the whole
// table [model.lumenhold], which is written anew as the file's last table.
// A comment after the replaced default's value stays on its line. Every
// other line stays as it was; line ends become line feeds, a leading
// BOM is dropped, and the file ends with one line feed.
//
// Headers count also with spaces inside the brackets or a comment after them
// (`[model.lumenhold] # note`); `default` counts with any spacing around "="
// and in quotes (`"default"="x"`). Lines inside multi-line strings are never
// headers or keys. Pure functions, any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "grok/profile_store.h"

namespace lumenhold::grok {

inline constexpr const char* kManagedModelTable = "lumenhold";
inline constexpr const char* kDefaultGrokModel = "grok-4";

// ~/.grok and ~/.grok/config.toml (from HOME).
std::filesystem::path grok_dir();
std::filesystem::path grok_config_path();

// The five values of the managed table, before escaping.
struct GrokManagedValues {
  std::string model;        // trimmed, "grok-4" when empty
  std::string base_url;     // trimmed, no trailing "/", xAI's endpoint when empty
  std::string name;         // trimmed, the model value when empty
  std::string api_key;      // trimmed
  std::string api_backend;  // normalize_api_backend
  bool operator==(const GrokManagedValues&) const = default;
};
GrokManagedValues managed_values(const GrokProfile& profile);

// `current` (the file's text, "" when it does not exist) with the managed
// table moved to the end and filled from `values`, and [models].default
// pointing at it; a leading byte-order mark stays.
std::string grok_config_with(std::string_view current, const GrokManagedValues& values);

}  // namespace lumenhold::grok
