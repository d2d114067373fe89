// Small shared rules on texts, versions and paths. Pure functions that never
// fail; list results keep the order of their input. Text is UTF-8 and a
// "character" is one Unicode scalar value, never cut in half.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::foundation {

// The first n characters; the whole text when it has n or fewer.
std::string truncate_chars(std::string_view text, std::size_t n);

// The leading run of ASCII digits "0".."9" (empty when the text starts otherwise).
std::string take_ascii_digits(std::string_view text);

// One number per "."-separated piece: its leading digits, 0 when there are
// none or the value does not fit in 64 bits.
std::vector<std::uint64_t> version_part_numbers(std::string_view version);

// Keeps ASCII letters, digits, "-", "." and "_".
std::string keep_name_chars(std::string_view text);

// Under the protocol "gemini" (exactly), drops one leading "models/" of each id.
std::vector<std::string> strip_gemini_model_prefix(std::vector<std::string> ids,
                                                   std::string_view protocol);

struct MarketplaceEntry {
  std::string name;
  std::string path;
};

// Keeps the first entry of every folder; "/" and "\" both separate components,
// runs of separators count as one, letter case matters.
std::vector<MarketplaceEntry> dedup_marketplaces_by_path(
    const std::vector<MarketplaceEntry>& entries);

// True at the first path whose entry can be queried; the rest are not looked at.
bool any_path_exists(const std::vector<std::filesystem::path>& paths);

// Equal but for the letter case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Trims ASCII and Unicode white space at both ends.
std::string trim(std::string_view text);

// Ids of the profiles of any store document with a `profiles` list.
template <class Store>
std::vector<std::string> profile_ids(const Store& store) {
  std::vector<std::string> ids;
  ids.reserve(store.profiles.size());
  for (const auto& p : store.profiles) ids.push_back(p.id);
  return ids;
}

}  // namespace lumenhold::foundation
