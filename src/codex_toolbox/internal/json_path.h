// Reading nested members of Codex's JSON lines without exceptions.
#pragma once

#include <initializer_list>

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

}  // namespace lumenhold::codex_toolbox::internal
