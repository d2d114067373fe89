// foundation::trim without the copy, for the checks of every request.
#pragma once

#include <string_view>

#include "foundation/text.h"

namespace lumenhold::claude_proxy::internal {

// `text` without ASCII and Unicode white space at both ends, as trim cuts it.
inline std::string_view trimmed(std::string_view text) {
  // Printable ASCII at both ends, as mostly: nothing to cut.
  const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t n = foundation::whitespace_len(text, a);
    if (n == 0) break;
    a += n;
  }
  std::size_t b = text.size();
  while (b > a) {
    // Step back to the start of the last character.
    std::size_t s = b - 1;
    while (s > a && (static_cast<unsigned char>(text[s]) & 0xc0) == 0x80) --s;
    if (foundation::whitespace_len(text, s) != b - s) break;
    b = s;
  }
  return text.substr(a, b - a);
}

}  // namespace lumenhold::claude_proxy::internal
