// The start-up pass that re-saves profile stores still holding plain API keys
// (from an older version, or written while no master key existed), so their
// savers encrypt them. It runs once, inside the setup step, over the tools it
// is handed.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "profiles/tool.h"

namespace lumenhold::profiles {

// True when the file parses as JSON with a "profiles" array in which some
// object has a non-empty string "apiKey" or "imageApiKey" that is not in the
// encrypted form. Anything unreadable counts as false.
bool file_holds_plain_key(const std::filesystem::path& path);

// With a master key at hand and a plain key found: backs every tool up, then
// re-saves every store through its own saver. A store whose file cannot be
// read or parsed is skipped and left as it is. Outcome in the log only.
void migrate_plaintext_api_keys(std::span<const ToolDescriptor> tools);

}  // namespace lumenhold::profiles
