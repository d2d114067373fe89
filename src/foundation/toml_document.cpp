/*
 * Parses whole TOML texts with toml++ and turns the resulting tree into Json, or only reports
 * where parsing failed. Parse errors arrive as exceptions and are caught here, so callers see an
 * empty optional or an error Status. A single value takes the same path, wrapped in a one-key
 * document; the line-ending helpers work on plain text without parsing.
 */
#include <toml++/toml.h>

#include <sstream>
#include <string>

#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::foundation {

namespace {

// toml++ refuses nesting past its own limit, so this recursion is bounded.
Json node_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = node_json(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& value : *array) out.push_back(node_json(value));
    return out;
  }
  if (const auto* v = node.as_string()) return Json(v->get());
  if (const auto* v = node.as_integer()) return Json(v->get());
  if (const auto* v = node.as_floating_point()) {
    const double d = v->get();
    // NaN fails d == d, and infinity minus itself is NaN, so both become null, as JSON has no
    // number for them.
    return d == d && d - d == 0 ? Json(d) : Json();
  }
  if (const auto* v = node.as_boolean()) return Json(v->get());
  // Dates and times: as written.
  std::ostringstream text;
  if (const auto* v = node.as_date()) text << v->get();
  if (const auto* v = node.as_time()) text << v->get();
  if (const auto* v = node.as_date_time()) text << v->get();
  return Json(text.str());
}

}  // namespace

std::optional<Json> parse_toml_document_json(std::string_view text) {
  text = strip_utf8_bom(text);
  try {
    return node_json(toml::parse(text));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

std::optional<Json> parse_toml_value_text(std::string_view text) {
  // The value as the one key of a document of its own.
  auto doc = parse_toml_document_json("v = " + std::string(text) + "\n");
  // The text "[1, 2]" is parsed as "v = [1, 2]" and comes back as the array. The added line feed
  // ends a comment that may follow the value.
  if (!doc || !doc->is_object() || !doc->contains("v")) return std::nullopt;
  return (*doc)["v"];
}

std::string toml_value_as_text(const std::optional<Json>& value) {
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return value->dump();
  // Null, arrays and objects give the same empty text as a missing value.
  return "";
}

bool uses_crlf(std::string_view text) {
  // The first line feed decides for the whole text; later lines may end differently. Text without
  // a line feed counts as not CRLF.
  const std::size_t feed = text.find('\n');
  return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r';
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Existing CRLF pairs are left alone, so "a\nb\r\n" becomes "a\r\nb\r\n" and a second call
    // changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

Status check_toml_document(std::string_view text) {
  // The Codex CLI reads a file with a byte-order mark, as the JSON readers do.
  text = strip_utf8_bom(text);
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The position counts from after a removed byte-order mark.
    return Err("invalid TOML at line " + std::to_string(e.source().begin.line) + " column " +
               std::to_string(e.source().begin.column));
  }
  return Ok();
}

}  // namespace lumenhold::foundation
