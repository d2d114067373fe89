/*
 * Reads string members of a link's payload as trimmed text; field builds on text, so missing,
 * non-string and blank members all become nullopt.
 */
#include "profiles/link_import.h"

#include "foundation/text.h"

namespace lumenhold::profiles {

std::string LinkPayload::text(const char* key) const {
  const auto it = data_.find(key);
  if (it == data_.end() || !it->is_string()) return {};
  return foundation::trim(it->get_ref<const std::string&>());
}

std::optional<std::string> LinkPayload::field(const char* key) const {
  std::string value = text(key);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace lumenhold::profiles
