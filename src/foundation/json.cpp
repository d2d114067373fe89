/*
 * Turns text into JSON values and back for a sorted and an order-keeping document type, with
 * failures carried in Result or Status. Parsing goes through a depth-limited parser, and file
 * writes through one pretty printer. Another tool's configuration takes a longer path: one helper
 * judges the bytes of a versioned read, and both the plain read and the merging update use it, so
 * they accept and refuse the same files. Comment stripping is only a second try after strict
 * parsing has failed.
 */
#include "foundation/json.h"

#include <cerrno>

#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/file_replace.h"
#include "platform/json_parse.h"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace lumenhold::foundation {

namespace fs = std::filesystem;

std::string json_error_text(const nlohmann::json::exception& e) {
  return platform::json_error_text(e);
}

namespace {

template <class J>
Result<J> parse_strict(std::string_view text) {
  if (starts_with_utf8_bom(text)) return Err("expected value at line 1 column 1");
  platform::JsonParseError error;
  J parsed = platform::parse_json_limited<J>(text, &error);
  // The parser signals failure by a discarded value, which must not reach callers as a parsed
  // document.
  if (parsed.is_discarded()) return Err(std::move(error.text));
  return parsed;
}

template <class J>
Result<std::string> pretty(const J& value) {
  try {
    // dump throws on a string that is not valid UTF-8, so the exception is turned into an error
    // value here.
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Err(json_error_text(e));
  }
}

template <class J>
Status write_pretty(const fs::path& path, const J& value, Secrecy secrecy) {
  if (path.has_parent_path()) {
    if (auto made = create_folders(path.parent_path()); !made) return made;
  }
  auto text = pretty(value);
  if (!text) return std::move(text).take_error();
  return write_file_atomic(path, *text, secrecy);
}

template <class J>
std::string describe(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "unknown";
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

std::optional<Json> parse_json_quietly(std::string_view text) {
  Json parsed = platform::parse_json_limited<Json>(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Result<std::string> to_pretty_json(const Json& value) { return pretty(value); }
Result<std::string> to_pretty_json(const OrderedJson& value) { return pretty(value); }

std::string to_compact_json(const OrderedJson& value) {
  // An indent of -1 keeps everything on one line, and the replace handler puts U+FFFD for invalid
  // UTF-8 instead of throwing, which is why no Result is needed.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status write_json_file(const fs::path& path, const Json& value, Secrecy secrecy) {
  return write_pretty(path, value, secrecy);
}

Status write_record_file(const fs::path& path, const OrderedJson& value, Secrecy secrecy) {
  return write_pretty(path, value, secrecy);
}

Result<Json> read_json_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::move(text).take_error();
  return parse_json(*text);
}

namespace {

Result<Json> config_object_of(const fs::path& path, const VersionedRead& read,
                              bool allow_comments) {
  std::string_view problem;
  if (read.error) {
    problem = *read.error;
  } else if (!read.bytes) {
    // No bytes can also mean a link whose target is gone; that is an error, while a file that is
    // simply absent counts as an empty object.
    if (const auto target = platform::resolve_write_target(path); target.dangling)
      return Err(platform::dangling_link_text(path, target.path));
    return Json::object();
  } else if (!is_valid_utf8(*read.bytes)) {
    problem = "stream did not contain valid UTF-8";
  }
  if (!problem.empty())
    return Err("读取配置 " + path_text(path) + " 失败: " + std::string(problem));
  const std::string& text = *read.bytes;
  auto parsed = parse_json(text);
  // Stripping is tried only after the strict parse fails, so text that is already valid JSON is
  // never altered by it.
  if (!parsed && allow_comments) parsed = parse_json(strip_jsonc(text));
  if (!parsed) return Err("解析配置 " + path_text(path) + " 失败，未覆盖原文件: " + parsed.error());
  if (!parsed->is_object())
    return Err("配置 " + path_text(path) + " 的根节点必须是 JSON 对象，未覆盖原文件");
  return parsed;
}

}  // namespace

Result<Json> read_json_config_object(const fs::path& path, bool allow_comments) {
  return config_object_of(path, read_versioned(path), allow_comments);
}

Status update_json_config_object(const fs::path& path, bool allow_comments,
                                 const JsonChange& change, Secrecy secrecy) {
  // The callback takes all it needs from the read it is handed and may run again on newer content,
  // so `change` must give a right result when called more than once.
  return merge_into_file(
      path,
      [&](const VersionedRead& read) -> Result<std::optional<std::string>> {
        auto root = config_object_of(path, read, allow_comments);
        if (!root) return std::move(root).take_error();
        auto wanted = change(*root);
        if (!wanted) return std::move(wanted).take_error();
        // An empty optional inside a success means leave the file alone; returning here also skips
        // the folder creation below.
        if (!*wanted) return std::optional<std::string>();
        if (path.has_parent_path()) {
          if (auto made = create_folders(path.parent_path()); !made)
            return std::move(made).take_error();
        }
        auto text = pretty(*root);
        if (!text) return std::move(text).take_error();
        return std::optional<std::string>(std::move(text).value());
      },
      secrecy);
}

std::string strip_jsonc(std::string_view text) {
  // Pass 1: comments.
  std::string a;
  a.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      a += c;
      // The escaped character is copied along with its back slash, so an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < text.size()) {
        a += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      a += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) a += '\n';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
      a += ' ';
    } else {
      a += c;
    }
  }
  // Pass 2: trailing commas.
  std::string b;
  b.reserve(a.size());
  in_string = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if (in_string) {
      b += c;
      if (c == '\\' && i + 1 < a.size()) {
        b += a[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      std::size_t j = i + 1;
      while (const std::size_t n = whitespace_len(a, j)) j += n;
      // Only the comma is dropped and the white space stays. In `[1,,]` the first comma is kept
      // because another comma follows it, so the result still fails to parse.
      if (j < a.size() && (a[j] == '}' || a[j] == ']')) continue;
    }
    b += c;
  }
  return b;
}

// find gives end() for a value that is not an object, so no separate type check is needed.
std::string text_member(const Json& value, const char* key, std::string fallback) {
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string json_type_description(const Json& value) { return describe(value); }
std::string json_type_description(const OrderedJson& value) { return describe(value); }

std::string invalid_type_error(const OrderedJson& value, std::string_view expectation) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expectation);
}

}  // namespace lumenhold::foundation
