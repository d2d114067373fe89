#include <toml++/toml.h>

#include <string>

#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::foundation {

Status check_toml_document(std::string_view text) {
  // The Codex CLI reads a file with a byte-order mark, as the JSON readers do.
  text = strip_utf8_bom(text);
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Err("invalid TOML at line " + std::to_string(e.source().begin.line) + " column " +
               std::to_string(e.source().begin.column));
  }
  return Ok();
}

}  // namespace lumenhold::foundation
