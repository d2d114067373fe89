// Content digests, for telling whether a file still holds what was written.
#pragma once

#include <string>
#include <string_view>

namespace lumenhold::foundation {

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace lumenhold::foundation
