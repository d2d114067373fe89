#include "platform/json_parse.h"

#include <algorithm>
#include <array>
#include <optional>

namespace lumenhold::platform {

namespace {

// Plain searches only: the texts carry what the library quotes of the input,
// which can be megabytes long, and a backtracking regex recursed once per
// byte of it.

constexpr std::string_view kLastRead = "; last read: '";
constexpr std::string_view kExpected = "; expected ";
// What the library writes after "; expected ": the names of its tokens.
constexpr std::array<std::string_view, 16> kTokenNames = {"<uninitialized>",
                                                          "true literal",
                                                          "false literal",
                                                          "null literal",
                                                          "string literal",
                                                          "number literal",
                                                          "'['",
                                                          "'{'",
                                                          "']'",
                                                          "'}'",
                                                          "':'",
                                                          "','",
                                                          "<parse error>",
                                                          "end of input",
                                                          "'[', '{', or a literal",
                                                          "unknown token"};

// Where the quote that closes the bytes read last stands, for a text that
// does not say how many there were: before the "; expected <token>" that
// ends the text, else the text's last byte. npos when neither fits.
std::size_t closing_quote(std::string_view what, std::size_t from) {
  for (std::string_view name : kTokenNames) {
    if (what.size() < from + 1 + kExpected.size() + name.size() || !what.ends_with(name)) continue;
    const std::size_t quote = what.size() - name.size() - kExpected.size() - 1;
    if (what.substr(quote + 1, kExpected.size()) == kExpected && what[quote] == '\'') return quote;
  }
  if (what.size() > from && what.back() == '\'') return what.size() - 1;
  return std::string_view::npos;
}

// The library's text without "; last read: '<bytes>'". The description
// before it is the library's own words, so the first such mark is its.
std::string without_last_read(std::string_view what, std::optional<std::size_t> read_size) {
  const std::size_t mark = what.find(kLastRead);
  if (mark == std::string_view::npos) return std::string(what);
  const std::size_t from = mark + kLastRead.size();
  std::size_t quote = std::string_view::npos;
  if (read_size && *read_size < what.size() - from && what[from + *read_size] == '\'')
    quote = from + *read_size;
  if (quote == std::string_view::npos) quote = closing_quote(what, from);
  // A shape never seen: all from the mark goes.
  if (quote == std::string_view::npos) return std::string(what.substr(0, mark));
  return std::string(what.substr(0, mark)).append(what.substr(quote + 1));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes the digits at the front of `text`; empty when there are none.
std::string_view take_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  const std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

// The length of "[json.exception.<kind>.<id>] " at the front, or 0.
std::size_t exception_prefix(std::string_view what) {
  std::string_view rest = what;
  if (!take(rest, "[json.exception.")) return 0;
  std::size_t kind = 0;
  while (kind < rest.size() && ((rest[kind] >= 'a' && rest[kind] <= 'z') || rest[kind] == '_'))
    ++kind;
  if (kind == 0) return 0;
  rest.remove_prefix(kind);
  if (!take(rest, ".") || take_digits(rest).empty() || !take(rest, "] ")) return 0;
  return what.size() - rest.size();
}

std::string error_text(std::string_view raw, std::optional<std::size_t> read_size) {
  // The library says "[json.exception.parse_error.101] parse error at line 1,
  // column 2: <description>"; the page shows "<description> at line 1 column 2".
  // It also quotes the bytes it last read, which can be part of a key in the
  // file; error texts reach the log and the page, so that part goes.
  const std::string what = without_last_read(raw, read_size);
  const std::size_t prefix = exception_prefix(what);
  if (prefix == 0) return what;
  std::string_view rest = std::string_view(what).substr(prefix);
  std::string_view place = rest;
  if (take(place, "parse error at line ")) {
    const std::string_view line = take_digits(place);
    if (!line.empty() && take(place, ", column ")) {
      const std::string_view column = take_digits(place);
      if (!column.empty() && take(place, ": "))
        return std::string(place) + " at line " + std::string(line) + " column " +
               std::string(column);
    }
  }
  return std::string(rest);
}

}  // namespace

std::string json_error_text(const nlohmann::json::exception& e) {
  return error_text(e.what(), std::nullopt);
}

std::string json_error_text(const nlohmann::json::exception& e, std::string_view last_read) {
  return error_text(e.what(), last_read.size());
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
