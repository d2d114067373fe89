/*
 * Finds a free name by linear search, trying numbered suffixes in turn: with "Work" and "Work (2)"
 * taken, "Work" becomes "Work (3)".
 */
#include "foundation/profile_names.h"

#include <algorithm>

#include "foundation/ids.h"
#include "foundation/text.h"

namespace lumenhold::foundation {

std::string unique_profile_name(const std::vector<std::string>& existing, std::string_view wanted) {
  const std::string base = trim(wanted);
  const auto taken = [&](const std::string& name) {
    return std::find(existing.begin(), existing.end(), name) != existing.end();
  };
  if (!taken(base)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
  // This name is not looked up in the list; the randomness of the UUID stands in for the check.
  return base + " (" + new_uuid_v4() + ")";
}

}  // namespace lumenhold::foundation
