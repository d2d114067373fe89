// Random identifiers.
#pragma once

#include <string>

namespace lumenhold::foundation {

// A random version-4 UUID, lower-case hex with hyphens (36 characters).
std::string new_uuid_v4();

}  // namespace lumenhold::foundation
