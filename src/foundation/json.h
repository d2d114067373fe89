// JSON documents: reading, writing and the error texts the page shows.
//
// Two kinds of JSON are written. Generic documents (`Json`, other tools'
// files, write_json_file) have their object keys in ascending byte order. Our
// own records (`OrderedJson`, write_record_file) keep their declared member
// order. Both are pretty-printed with two spaces, UTF-8 without BOM, no final
// line feed, and go through write_file_atomic.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/files.h"
#include "platform/result.h"

// Both document types are compiled once, in json.cpp; a file that includes
// this header uses those members instead of compiling its own copy (without
// optimisation that copy was a fifth of a test file's compile time).
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace lumenhold::foundation {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// "<description> at line L column C" for a parse error; the library's text
// otherwise.
std::string json_error_text(const nlohmann::json::exception& e);

// Strict RFC 8259 parse (no comments, no trailing commas, no BOM). Text
// nested deeper than platform::kMaxJsonDepth fails like a syntax error:
// "recursion limit exceeded at line L column C".
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);
// The same without an error text, for readers that skip what does not parse.
std::optional<Json> parse_json_quietly(std::string_view text);

// Pretty two-space text. Error: the serialiser's text (invalid UTF-8 in a string).
Result<std::string> to_pretty_json(const Json& value);
Result<std::string> to_pretty_json(const OrderedJson& value);

// Compact text, as results travel to the page.
std::string to_compact_json(const OrderedJson& value);

// Creates missing parents, then writes atomically. Errors: the OS text of a
// failed folder creation alone, the serialiser's text alone, or the texts of
// write_file_atomic.
Status write_json_file(const std::filesystem::path& path, const Json& value,
                       Secrecy secrecy = Secrecy::kPlain);
// The same for our own records, in declared member order.
Status write_record_file(const std::filesystem::path& path, const OrderedJson& value,
                         Secrecy secrecy = Secrecy::kPlain);

// Reads one JSON value of any type. Error: the read or parse text alone.
Result<Json> read_json_file(const std::filesystem::path& path);

// Reads another tool's configuration before rewriting it. Missing file: an
// empty object (nothing created). Errors:
//   "读取配置 {path} 失败: {err}"
//   "解析配置 {path} 失败，未覆盖原文件: {err}"
//   "配置 {path} 的根节点必须是 JSON 对象，未覆盖原文件"
// With allow_comments, text that fails as JSON is retried after strip_jsonc.
Result<Json> read_json_config_object(const std::filesystem::path& path, bool allow_comments);

// A change to another tool's JSON object, made in place; false when nothing
// needs writing.
using JsonChange = std::function<Result<bool>(Json& root)>;

// read_json_config_object, `change`, then the write of write_json_file, as
// merge_into_file does it: when another program writes the file between the
// read and the rename, it is read again and the change made on what that
// program left. Errors: read_json_config_object's, the change's,
// write_json_file's, merge_into_file's.
Status update_json_config_object(const std::filesystem::path& path, bool allow_comments,
                                 const JsonChange& change, Secrecy secrecy = Secrecy::kPlain);

// Removes // and /* */ comments outside strings (a block comment becomes one
// space), then commas that only white space separates from a closing } or ].
std::string strip_jsonc(std::string_view text);

// The string member `key` of an object; `fallback` when it is missing or not
// a string (or `value` is not an object).
std::string text_member(const Json& value, const char* key, std::string fallback = {});

// What a value is, in the words of record reading errors ("map", "sequence",
// "string \"x\"", "integer `5`", "boolean `true`", "null", ...).
std::string json_type_description(const Json& value);
std::string json_type_description(const OrderedJson& value);
// "invalid type: {description}, expected {expectation}".
std::string invalid_type_error(const OrderedJson& value, std::string_view expectation);

}  // namespace lumenhold::foundation
