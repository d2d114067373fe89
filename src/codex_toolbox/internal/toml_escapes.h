// The two escapes with which the toolbox writes a value into config.toml's
// marketplace tables, undone: \" first, then \\.
#pragma once

#include <string>
#include <string_view>

namespace lumenhold::codex_toolbox::internal {

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos;
       at = hit + from.size()) {
    out.append(text, at, hit - at);
    out += to;
  }
  out.append(text, at);
  return out;
}

inline std::string undo_toml_escapes(std::string_view quoted_inner) {
  return replace_all(replace_all(quoted_inner, "\\\"", "\""), "\\\\", "\\");
}

}  // namespace lumenhold::codex_toolbox::internal
