/*
 * Sixteen random bytes become UUID text, with the version and variant bits fixed first.
 */
#include "foundation/ids.h"

#include <array>
#include <cstdint>

#include "platform/random.h"

namespace lumenhold::foundation {

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  platform::fill_random(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, so this group starts with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0f];
  }
  return s;
}

}  // namespace lumenhold::foundation
