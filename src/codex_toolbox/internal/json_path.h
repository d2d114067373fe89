// Reading Codex's JSON lines without exceptions.
#pragma once

#include <initializer_list>
#include <string_view>

#include "foundation/json.h"

namespace lumenhold::codex_toolbox::internal {

// The member at `keys` below `value`, or nullptr when some step is missing or
// not an object.
inline const foundation::Json* at_path(const foundation::Json& value,
                                       std::initializer_list<const char*> keys) {
  const foundation::Json* at = &value;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Calls `fn` with each line of a JSON-lines text that parses (line feeds
// split, one carriage return before them dropped); other lines are skipped.
template <class Fn>
void for_each_json_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = foundation::parse_json_quietly(line)) fn(*value);
  }
}

}  // namespace lumenhold::codex_toolbox::internal
