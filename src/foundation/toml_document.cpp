#include <toml++/toml.h>

#include <string>

#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::foundation {

Status check_toml_document(std::string_view text) {
  if (starts_with_utf8_bom(text)) return Err("unexpected BOM at line 1 column 1");
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Err("invalid TOML at line " + std::to_string(e.source().begin.line) + " column " +
               std::to_string(e.source().begin.column));
  }
  return Ok();
}

}  // namespace lumenhold::foundation
