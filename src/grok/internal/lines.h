// How the Grok editor and reader see one line of config.toml.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/toml_lines.h"

namespace lumenhold::grok::internal {

// The dotted name of a plain table header ("model.lumenhold"); nothing for
// other lines and for "[[…]]".
std::optional<std::string> table_name_of(const foundation::TomlLine& line);

// For a `key = value` line (key bare or quoted, any blanks around "="): the
// value text after "=", trimmed. Nothing for other keys and other lines.
std::optional<std::string> value_text_of(const foundation::TomlLine& line, std::string_view key);

}  // namespace lumenhold::grok::internal
