// Reading members of JSON values that came from outside: every lookup answers
// "missing" for a value of the wrong shape instead of throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "claude_proxy/internal/json_scan.h"
#include "foundation/json.h"
#include "foundation/json_writer.h"

namespace lumenhold::claude_proxy::internal {

using foundation::Json;

// The member, null included; nullptr when `value` is no object or lacks it.
const Json* member(const Json& value, std::string_view name);

// The member when it is a JSON string (also an empty one), else nullptr.
const std::string* string_member(const Json& value, std::string_view name);

// The member when it is a non-empty JSON string, else nullptr.
const std::string* non_empty_string_member(const Json& value, std::string_view name);

// A JSON number written without fraction or exponent that fits in 64 bits
// unsigned; nothing for any other value or for nullptr.
std::optional<std::uint64_t> non_negative_integer(const Json* value);

// The same lookups on a value of a scanned text.
inline std::optional<JsonScan::Ref> member(JsonScan::Ref value, std::string_view name) {
  return value.member(name);
}
inline std::optional<std::string_view> string_member(JsonScan::Ref value, std::string_view name) {
  const auto m = value.member(name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->text();
}
inline std::optional<std::string_view> non_empty_string_member(JsonScan::Ref value,
                                                               std::string_view name) {
  auto s = string_member(value, name);
  return s && !s->empty() ? s : std::nullopt;
}
std::optional<std::uint64_t> non_negative_integer(const std::optional<JsonScan::Ref>& value);

// Appends `s`, a string of `scan`'s text, as the document's writer writes
// it: as it stands in the text, quotes included, when it held no escape.
inline void append_scanned_string(std::string& out, const JsonScan& scan, std::string_view s) {
  if (scan.plain(s)) {
    out.append(s.data() - 1, s.size() + 2);
  } else {
    foundation::append_json_string(out, s);
  }
}

// Compact text, members in ascending byte order; never throws (an invalid
// UTF-8 sequence in a string is replaced).
std::string compact_json(const Json& value);

// compact_json of `object` (an object) with its member `name` set to
// `replacement`, added in its place when missing; `object` is not copied.
std::string compact_json_with_member(const Json& object, std::string_view name,
                                     const Json& replacement);

// The same texts for a value of a scanned text, as compact_json writes the
// document the parser reads from that text: members in byte order, the last
// of one name, numbers as the document holds them ("-0" is 0, a fraction or
// an exponent or an integer past 64 bits a double). `replacement` is the
// member's JSON text.
void append_compact_json(std::string& out, JsonScan::Ref value);
std::string compact_json(JsonScan::Ref value);
void append_compact_json_with_member(std::string& out, JsonScan::Ref object, std::string_view name,
                                     std::string_view replacement);

// Parses one JSON value with only white space around it; nothing on failure.
std::optional<Json> parse_json_value(std::string_view text);

}  // namespace lumenhold::claude_proxy::internal
