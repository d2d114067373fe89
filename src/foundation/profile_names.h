// The free-name rule of every import that adds to a list of named records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::foundation {

// The wanted name trimmed when no existing name equals it (exactly, case
// included; existing names are not trimmed); else the first free
// "{name} (n)" for n = 2..999; else "{name} ({random UUID})". Never fails.
std::string unique_profile_name(const std::vector<std::string>& existing, std::string_view wanted);

}  // namespace lumenhold::foundation
