// What the TOML writers put into another tool's config.toml reads back, by
// toml++ and by the line reader, as the text that was written: keys,
// quoted strings, table headers, env entries and array items.
#include <toml++/toml.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "fuzz/fuzz_check.h"

using namespace lumenhold::foundation;

namespace {

toml::table parse_written(const std::string& document) {
  try {
    return toml::parse(document);
  } catch (const toml::parse_error& e) {
    std::fprintf(stderr, "toml++: %s in\n%s\n", std::string(e.description()).c_str(),
                 document.c_str());
    FUZZ_CHECK(false, "toml++ refuses what was written");
  }
  return {};
}

}  // namespace

// The input is a key and a value, split at the first NUL; both are text a
// profile or a server entry may hold (UTF-8).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view key = input.substr(0, split);
  const std::string_view value =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (!is_valid_utf8(key) || !is_valid_utf8(value)) return 0;

  // key = "value"
  const std::string line = toml_key(key) + " = " + toml_quote(value) + "\n";
  const toml::table written = parse_written(line);
  const auto* read = written.get(key);
  FUZZ_CHECK(read != nullptr && read->is_string() && read->as_string()->get() == value,
             "toml++ reads another key or value");
  const Json by_lines = parse_toml_key_values(line);
  Json expected = Json::object();
  expected[std::string(key)] = std::string(value);
  FUZZ_CHECK(by_lines == expected, "the line reader reads another key or value");
  TomlCursor cursor(toml_quote(value));
  FUZZ_CHECK(parse_toml_string(cursor) == std::string(value) && cursor.pos == cursor.chars.size(),
             "a quoted string reads back otherwise");

  // [servers.key] with a line under it.
  const std::string table = "[servers." + toml_key(key) + "]\nx = 1\n";
  const toml::table tables = parse_written(table);
  const auto* servers = tables.get("servers");
  FUZZ_CHECK(servers != nullptr && servers->is_table() &&
                 servers->as_table()->get(key) != nullptr &&
                 servers->as_table()->get(key)->is_table(),
             "toml++ reads another table");
  const auto path = parse_toml_table_header(table.substr(0, table.find('\n')));
  FUZZ_CHECK(path && *path == TomlKeyPath({"servers", std::string(key)}),
             "the line reader reads another header");

  // An env entry and an array item, of the value as text and, where it is
  // JSON, of the JSON value.
  std::vector<Json> items = {Json(std::string(value))};
  if (auto parsed = parse_json_quietly(value)) items.push_back(std::move(*parsed));
  for (const Json& item : items) {
    const std::string as_text = item.is_string() ? item.get<std::string>() : item.dump();
    const toml::table env = parse_written("[env]\n" + toml_env_entry(key, item) + "\n");
    const auto* entry = env.at_path("env") ? env.get("env")->as_table()->get(key) : nullptr;
    FUZZ_CHECK(entry != nullptr && entry->is_string() && entry->as_string()->get() == as_text,
               "toml++ reads another env entry");
    const toml::table array = parse_written("args = [" + toml_array_item(item) + "]\n");
    const auto* args = array.get("args");
    FUZZ_CHECK(args != nullptr && args->is_array() && args->as_array()->size() == 1 &&
                   (*args->as_array())[0].is_string() &&
                   (*args->as_array())[0].as_string()->get() == as_text,
               "toml++ reads another array item");
  }
  return 0;
}
