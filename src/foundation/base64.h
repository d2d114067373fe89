// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumenhold::foundation {

std::string base64_encode(const std::uint8_t* data, std::size_t len);
std::string base64_encode(std::string_view bytes);

// Strict: padding required, no white space, no bits left over in the last
// symbol. Errors: "Invalid input length", "Invalid symbol {byte}, offset {n}.",
// "Invalid padding", "Invalid last symbol {byte}, offset {n}.".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace lumenhold::foundation
