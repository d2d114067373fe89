#include "platform/json_parse.h"

#include <algorithm>
#include <regex>

namespace lumenhold::platform {

std::string json_error_text(const nlohmann::json::exception& e) {
  // The library says "[json.exception.parse_error.101] parse error at line 1,
  // column 2: <description>"; the page shows "<description> at line 1 column 2".
  static const std::regex kParse(
      R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): (.*)$)");
  static const std::regex kOther(R"(^\[json\.exception\.[a-z_]+\.\d+\] (.*)$)");
  // The library quotes the bytes it last read, which can be part of a key in
  // the file; error texts reach the log and the page, so that part goes.
  static const std::regex kLastRead(R"(; last read: '[\s\S]*?'(?=;|$))");
  const std::string what = std::regex_replace(std::string(e.what()), kLastRead, "");
  std::smatch m;
  if (std::regex_match(what, m, kParse))
    return m[3].str() + " at line " + m[1].str() + " column " + m[2].str();
  if (std::regex_match(what, m, kOther)) return m[1].str();
  return what;
}

namespace json_parse_internal {

namespace {

// A place as the library counts it: bytes read in all, lines ended before
// it, and bytes read on its own line (the column).
struct Place {
  std::size_t byte = 0;
  std::size_t lines = 0;
  std::size_t column = 0;
};

JsonParseError error_at(const Place& place, std::string_view description) {
  return {std::string(description) + " at line " + std::to_string(place.lines + 1) + " column " +
              std::to_string(place.column),
          place.byte};
}

}  // namespace

JsonParseError depth_error(std::string_view text, std::size_t max_depth) {
  // The text before the bracket has parsed already, so only strings need
  // following.
  Place place;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++place.byte;
    ++place.column;
    if (in_string) {
      if (c == '\\') {
        ++i;
        ++place.byte;
        ++place.column;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\n') {
      ++place.lines;
      place.column = 0;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return error_at(place, "recursion limit exceeded");
}

JsonParseError nul_error(std::string_view text, std::size_t index) {
  Place place;
  const std::size_t line_start = text.rfind('\n', index);
  place.byte = index + 1;
  place.lines = static_cast<std::size_t>(std::count(text.begin(), text.begin() + index, '\n'));
  place.column = line_start == std::string_view::npos ? index + 1 : index - line_start;
  return error_at(place,
                  "syntax error while parsing value - unexpected NUL byte; expected end of input");
}

}  // namespace json_parse_internal

}  // namespace lumenhold::platform
