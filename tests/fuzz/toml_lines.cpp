// The TOML line reader against toml++ on any text: where toml++ reads a
// document, every header the line reader finds is a table there, the last
// line ends outside any multi-line string, and the key = value lines it
// reads hold the values toml++ reads, every string among them.
#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/toml_lines.h"
#include "fuzz/fuzz_check.h"

using lumenhold::foundation::Json;
using namespace lumenhold::foundation;

namespace {

// toml++'s value as the line reader gives it; nothing for a date or time,
// which the line reader keeps as its text.
std::optional<Json> as_json(const toml::node& node) {
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* i = node.as_integer()) return Json(i->get());
  if (const auto* f = node.as_floating_point()) {
    const double d = f->get();
    return std::isfinite(d) ? Json(d) : Json(nullptr);
  }
  if (const auto* b = node.as_boolean()) return Json(b->get());
  if (const auto* a = node.as_array()) {
    Json out = Json::array();
    for (const toml::node& item : *a) {
      auto v = as_json(item);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (const auto* t = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *t) {
      auto v = as_json(value);
      if (!v) return std::nullopt;
      out[std::string(key.str())] = std::move(*v);
    }
    return out;
  }
  return std::nullopt;
}

// Whether what the line reader read is in toml++'s value: objects may lack
// members (lines the reader skips), a number it keeps as its text where
// TOML has underscores or a base prefix in it, everything else is equal.
bool read_in(const Json& read, const Json& full) {
  if (read.is_object()) {
    if (!full.is_object()) return false;
    for (const auto& [key, value] : read.items()) {
      const auto it = full.find(key);
      if (it == full.end() || !read_in(value, *it)) return false;
    }
    return true;
  }
  if (read.is_string() && full.is_number()) return true;
  return read == full;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<TomlLine> lines = scan_toml_lines(text);
  const Json values = parse_toml_key_values(text);
  bool has_header = false;
  for (const TomlLine& line : lines) {
    has_header = has_header || is_toml_header(line);
    (void)toml_header_name(line);
  }
  {
    TomlCursor cursor(text);
    (void)parse_toml_value(cursor);
  }

  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return 0;
  }
  FUZZ_CHECK(check_toml_document(text).ok(), "the check refuses what toml++ reads");

  TomlMultiline state = TomlMultiline::kNone;
  for (const TomlLine& line : lines) {
    FUZZ_CHECK(line.in_string == (state != TomlMultiline::kNone),
               "a line marked against its state");
    state = toml_line_end_state(line.text, state);
    if (line.in_string) continue;
    const auto path = parse_toml_table_header(line.text);
    if (!path) continue;
    const toml::node* node = &document;
    for (const std::string& segment : *path) {
      const toml::table* table = node->as_table();
      if (table == nullptr) {
        const toml::array* array = node->as_array();
        FUZZ_CHECK(array != nullptr && !array->empty(), "a header's table is not a table");
        table = array->back().as_table();
      }
      FUZZ_CHECK(table != nullptr, "a header's table is not a table");
      node = table->get(segment);
      FUZZ_CHECK(node != nullptr, "a header toml++ does not see");
    }
    FUZZ_CHECK(node->is_table() || node->is_array_of_tables(), "a header's table is not a table");
  }
  FUZZ_CHECK(state == TomlMultiline::kNone, "a document ends inside a multi-line string");

  // Without headers every key = value line belongs to the root table.
  if (!has_header) {
    for (const auto& [key, value] : values.items()) {
      const toml::node* full = document.get(key);
      FUZZ_CHECK(full != nullptr, "a key toml++ does not see");
      const auto expected = as_json(*full);
      if (!expected) continue;
      if (!read_in(value, *expected)) {
        std::fprintf(stderr, "%s: read %s, toml++ %s\n", key.c_str(), value.dump().c_str(),
                     expected->dump().c_str());
      }
      FUZZ_CHECK(read_in(value, *expected), "a value read otherwise than toml++ reads it");
    }
    // A string's end is where toml++ finds it (quotes before the closing
    // ones, a backslash ending a line): else the lines after it are misread.
    for (const auto& [key, node] : document) {
      if (!node.is_string()) continue;
      const auto it = values.find(std::string(key.str()));
      FUZZ_CHECK(it != values.end(), "a string toml++ reads is not read");
    }
  }
  return 0;
}
