// Whether a text is TOML the tools' own readers take, by toml++.
#pragma once

#include <string>

#include <toml++/toml.h>

namespace lumenhold::testing {

// "" when `text` is valid TOML, else the parser's description.
inline std::string toml_error(const std::string& text) {
  try {
    (void)toml::parse(text);
    return "";
  } catch (const toml::parse_error& e) {
    return std::string(e.description());
  }
}

}  // namespace lumenhold::testing
