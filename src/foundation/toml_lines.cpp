/*
 * Reads and writes TOML piece by piece, so that a text can be examined line by line even when
 * parts of it do not parse. The reading functions share a TomlCursor over decoded characters: each
 * moves pos past what it read and leaves the check of what follows to its caller.
 * parse_toml_value, the array and inline table readers call one another, with the cursor's depth
 * bounding the recursion. A second, lighter scanner, toml_line_end_state, only tracks whether a
 * line ends inside a multi-line string; scan_toml_lines and the recovery in parse_toml_key_values
 * depend on it. The writers quote keys and values.
 */
#include "foundation/toml_lines.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"

namespace lumenhold::foundation {

namespace {

std::u32string decode_utf8(std::string_view in) {
  // Replacing invalid bytes first means the loop meets only complete sequences. Cursor positions
  // therefore count code points, not bytes of the input.
  const std::string valid = to_valid_utf8(in);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    char32_t cp;
    std::size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b >> 5) == 0x6) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b >> 4) == 0xE) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < valid.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Takes char32_t, the cursor's character type, beside the std::uint32_t function of the same name
// in text.h.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(const std::u32string& s, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, s[i]);
  return out;
}

bool at_end(const TomlCursor& c) { return c.pos >= c.chars.size(); }
char32_t peek(const TomlCursor& c, std::size_t ahead = 0) {
  // Past the end this gives U'\0', which a text can also contain, so the end itself has to be
  // tested with at_end.
  return c.pos + ahead < c.chars.size() ? c.chars[c.pos + ahead] : U'\0';
}

// False when a comment runs to the end of the text.
bool full_skip(TomlCursor& c) {
  // Line feeds count as blanks here, unlike in line_skip, so this is the skip for places where a
  // value may go on over several lines. Blanks that run to the end still give true, which is why
  // callers also test at_end.
  while (!at_end(c)) {
    const char32_t ch = peek(c);
    if (ch == U' ' || ch == U'\t' || ch == U'\r' || ch == U'\n') {
      ++c.pos;
    } else if (ch == U'#') {
      while (!at_end(c) && peek(c) != U'\n') ++c.pos;
      if (at_end(c)) return false;
    } else {
      break;
    }
  }
  return true;
}

// False when a comment runs to the end of the text. Stops at a line feed.
bool line_skip(TomlCursor& c) {
  while (!at_end(c)) {
    const char32_t ch = peek(c);
    if (ch == U' ' || ch == U'\t' || ch == U'\r') {
      ++c.pos;
    } else if (ch == U'#') {
      while (!at_end(c) && peek(c) != U'\n') ++c.pos;
      // With a line feed after the comment the cursor stays on it, so the caller can tell that the
      // line is over.
      return !at_end(c);
    } else {
      break;
    }
  }
  return true;
}

bool is_bare_key_char(char32_t ch) {
  return (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9') ||
         ch == U'-' || ch == U'_';
}

std::optional<std::int64_t> parse_integer(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k) {
    // Underscores and prefixes such as "0x" are refused, and bare_token_value then keeps such a
    // token as a string. Leading zeros are accepted: "007" is 7.
    if (!is_ascii_digit(t[k])) return std::nullopt;
  }
  // Accumulate negatively so that the minimum fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = i; k < t.size(); ++k) {
    const int d = t[k] - '0';
    // Division truncates toward zero, which for negative numbers gives the smallest value that
    // still fits. For d = 8 the bound is -922337203685477580, and that times 10 minus 8 is exactly
    // the minimum.
    if (value < (kMin + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// Decimal notation: digits with optional fraction and exponent, ".5", "5.",
// or inf / infinity / nan in any case, each with an optional sign.
std::optional<double> parse_float(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::string rest = ascii_lower(t.substr(i));
  if (rest == "inf" || rest == "infinity" || rest == "nan") {
    const bool negative = !t.empty() && t[0] == '-';
    if (rest == "nan") return std::numeric_limits<double>::quiet_NaN();
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  std::size_t int_digits = 0;
  while (i < t.size() && is_ascii_digit(t[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_ascii_digit(t[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the point: "." and "+" are refused.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_ascii_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The whole token has to match before strtod sees it, since strtod would also take hexadecimal
  // and ignore trailing characters.
  if (i != t.size()) return std::nullopt;
  const std::string text(t);
  errno = 0;
  return std::strtod(text.c_str(), nullptr);
}

Json bare_token_value(const std::string& token) {
  if (token == "true") return true;
  if (token == "false") return false;
  if (token == "+" || token == "-") return token;
  // Integers are tried first, so "5" stays an integer and "5.0" becomes a double. An integer too
  // large for 64 bits, such as 9223372036854775808, fails here and is read as a double.
  if (auto i = parse_integer(token)) return *i;
  if (auto f = parse_float(token)) {
    // Covers overflow as well as the written names: "1e999" becomes infinite in strtod and so
    // null.
    if (std::isinf(*f) || std::isnan(*f)) return nullptr;
    return *f;
  }
  // Anything unrecognised is kept as text, for example the date 1979-05-27.
  return token;
}

// Counts one level of nesting for as long as it lives.
class DepthGuard {
 public:
  // The count lives in the cursor because arrays and inline tables nest through parse_toml_value
  // and have to share one limit. The destructor lowers it on each way out, failed ones included,
  // so the cursor can go on to another value; a copy would lower it twice, hence the deleted copy
  // operations.
  explicit DepthGuard(TomlCursor& c) : c_(c) { ++c_.depth; }
  ~DepthGuard() { --c_.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // Tested after the increment, so a depth of exactly kMaxTomlDepth is still accepted.
  bool too_deep() const { return c_.depth > kMaxTomlDepth; }

 private:
  TomlCursor& c_;
};

// The cursor has to stand on the opening bracket. Line feeds and comments may stand between items
// because full_skip passes them. On failure the cursor stays where reading stopped.
std::optional<Json> parse_array(TomlCursor& c) {
  const DepthGuard depth(c);
  if (depth.too_deep()) return std::nullopt;
  ++c.pos;  // "["
  if (!full_skip(c) || at_end(c)) return std::nullopt;
  Json arr = Json::array();
  if (peek(c) == U']') {
    ++c.pos;
    return arr;
  }
  while (true) {
    auto v = parse_toml_value(c);
    if (!v) return std::nullopt;
    arr.push_back(std::move(*v));
    if (!full_skip(c) || at_end(c)) return std::nullopt;
    if (peek(c) == U',') {
      ++c.pos;
      if (!full_skip(c) || at_end(c)) return std::nullopt;
      // Accepts one trailing comma. A second comma, as in "[1,,2]", reaches parse_toml_value,
      // whose token is then empty, and the array is refused.
      if (peek(c) == U']') {
        ++c.pos;
        return arr;
      }
      continue;
    }
    if (peek(c) == U']') {
      ++c.pos;
      return arr;
    }
    return std::nullopt;
  }
}

std::optional<Json> parse_inline_table(TomlCursor& c) {
  const DepthGuard depth(c);
  if (depth.too_deep()) return std::nullopt;
  ++c.pos;  // "{"
  if (!full_skip(c) || at_end(c)) return std::nullopt;
  Json obj = Json::object();
  if (peek(c) == U'}') {
    ++c.pos;
    return obj;
  }
  while (true) {
    auto path = parse_toml_key_path(c);
    if (!path) return std::nullopt;
    // The "=" has to follow on the key's line, since line_skip stops at a line feed; the value
    // itself may begin on a later one.
    if (!line_skip(c) || peek(c) != U'=' || at_end(c)) return std::nullopt;
    ++c.pos;
    auto v = parse_toml_value(c);
    if (!v) return std::nullopt;
    // Dotted keys merge: "{a.b = 1, a.c = 2}" gives one object "a" with both members. A repeated
    // key takes the later value.
    set_json_path_value(obj, *path, std::move(*v));
    if (!full_skip(c) || at_end(c)) return std::nullopt;
    if (peek(c) == U',') {
      ++c.pos;
      if (!full_skip(c) || at_end(c)) return std::nullopt;
      if (peek(c) == U'}') {
        ++c.pos;
        return obj;
      }
      continue;
    }
    if (peek(c) == U'}') {
      ++c.pos;
      return obj;
    }
    return std::nullopt;
  }
}

std::optional<char32_t> hex_scalar(const std::u32string& digits) {
  std::size_t i = 0;
  if (i < digits.size() && digits[i] == U'+') ++i;
  if (i == digits.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (; i < digits.size(); ++i) {
    const char32_t ch = digits[i];
    std::uint32_t d;
    if (ch >= U'0' && ch <= U'9') {
      d = ch - U'0';
    } else if (ch >= U'a' && ch <= U'f') {
      d = ch - U'a' + 10;
    } else if (ch >= U'A' && ch <= U'F') {
      d = ch - U'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  // Surrogates and values past U+10FFFF are no scalar values and have no UTF-8 form. v cannot
  // wrap, as the caller passes at most eight digits.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// The quotes that end a multi-line string standing at `pos` (three are
// there): three to five, the ones past three being the string's last.
template <class Text, class Char>
std::size_t closing_quotes(const Text& text, std::size_t pos, Char quote) {
  // Works on any indexable text, so that the cursor's characters and the raw bytes in
  // toml_line_end_state follow the same rule. A run of five gives 5, of which two quotes belong to
  // the string.
  std::size_t run = 3;
  while (run < 5 && pos + run < text.size() && text[pos + run] == quote) ++run;
  return run;
}

bool is_toml_blank(char32_t ch) { return ch == U' ' || ch == U'\t' || ch == U'\r'; }

// After a backslash in a multi-line basic string: when only blanks follow
// it on its line, the line end and every blank and line end after it are
// no part of the string. Moves past them and says so.
bool skip_line_ending_backslash(TomlCursor& c) {
  // Looks ahead with a copy of the position, so a backslash that starts an ordinary escape leaves
  // the cursor untouched for the caller.
  std::size_t p = c.pos;
  while (p < c.chars.size() && is_toml_blank(c.chars[p])) ++p;
  if (p >= c.chars.size() || c.chars[p] != U'\n') return false;
  while (p < c.chars.size() && (is_toml_blank(c.chars[p]) || c.chars[p] == U'\n')) ++p;
  c.pos = p;
  return true;
}

}  // namespace

TomlCursor::TomlCursor(std::string_view utf8) : chars(decode_utf8(utf8)) {}

// Stops right after the value and does not judge what comes next, so each caller has to check for
// its own separator or line end. Leading line feeds are skipped, so a caller that needs the value
// on the current line has to test for that first.
std::optional<Json> parse_toml_value(TomlCursor& c) {
  if (!full_skip(c) || at_end(c)) return std::nullopt;
  const char32_t ch = peek(c);
  if (ch == U'"' || ch == U'\'') {
    auto s = parse_toml_string(c);
    if (!s) return std::nullopt;
    return Json(std::move(*s));
  }
  if (ch == U'[') return parse_array(c);
  if (ch == U'{') return parse_inline_table(c);
  const std::size_t start = c.pos;
  while (!at_end(c)) {
    const char32_t t = peek(c);
    // These characters end a bare value even outside an array or table. Blanks do not, so a date
    // and time separated by a space remain one token.
    if (t == U'\n' || t == U'#' || t == U',' || t == U']' || t == U'}') break;
    ++c.pos;
  }
  // Trimming removes the blanks before a comment and the CR of a CRLF, without which "5\r" would
  // not be read as a number.
  const std::string token = trim(encode_utf8(c.chars, start, c.pos));
  if (token.empty()) return std::nullopt;
  return bare_token_value(token);
}

std::optional<std::string> parse_toml_string(TomlCursor& c) {
  const char32_t quote = peek(c);
  if (at_end(c) || (quote != U'"' && quote != U'\'')) return std::nullopt;
  const bool basic = quote == U'"';
  // Two quotes without a third are an empty single-line string: the loop below meets the second
  // one at once and returns.
  const bool multi = peek(c, 1) == quote && peek(c, 2) == quote && c.pos + 2 < c.chars.size();
  c.pos += multi ? 3 : 1;
  // A line end right after the opening quotes is not part of the string.
  if (multi && peek(c) == U'\r' && peek(c, 1) == U'\n')
    c.pos += 2;
  else if (multi && peek(c) == U'\n')
    ++c.pos;
  std::string out;
  while (true) {
    // The closing test comes before any character is taken, so a multi-line string can also be
    // empty.
    if (multi && peek(c) == quote && peek(c, 1) == quote && peek(c, 2) == quote &&
        c.pos + 2 < c.chars.size()) {
      // One or two quotes right before the closing three are the string's.
      std::size_t run = closing_quotes(c.chars, c.pos, quote);
      // The text a""""" ends with five quotes: run is 5, two are appended, and the result is a"".
      out.append(run - 3, static_cast<char>(quote));
      c.pos += run;
      return out;
    }
    if (at_end(c)) return std::nullopt;
    const char32_t ch = c.chars[c.pos++];
    if (!multi && ch == quote) return out;
    // Literal strings have no escapes, so their backslashes are copied as they stand.
    if (!basic || ch != U'\\') {
      append_utf8(out, ch);
      continue;
    }
    if (at_end(c)) return std::nullopt;
    // Has to come before the escape character is read, because a blank or line feed after the
    // backslash would otherwise be taken for an unknown escape.
    if (multi && skip_line_ending_backslash(c)) continue;
    const char32_t esc = c.chars[c.pos++];
    switch (esc) {
      case U'"':
        out += '"';
        break;
      case U'\\':
        out += '\\';
        break;
      case U'b':
        out += '\b';
        break;
      case U'f':
        out += '\f';
        break;
      case U'n':
        out += '\n';
        break;
      case U'r':
        out += '\r';
        break;
      case U't':
        out += '\t';
        break;
      case U'u':
      case U'U': {
        const std::size_t want = esc == U'u' ? 4 : 8;
        // Clamped so that a text ending inside the escape does not carry pos past the end; the
        // next round then finds the missing closing quote.
        const std::size_t take = std::min(want, c.chars.size() - c.pos);
        const std::u32string digits = c.chars.substr(c.pos, take);
        c.pos += take;
        // Digits that name no scalar value add nothing to the string, though the cursor has passed
        // them.
        if (auto cp = hex_scalar(digits)) append_utf8(out, *cp);
        break;
      }
      default:
        // An unknown escape is kept with its backslash instead of failing the whole string: \q
        // stays \q.
        out += '\\';
        append_utf8(out, esc);
    }
  }
}

// Leaves the cursor on the first non-blank character after the path, normally "=" or "]". For a .
// "b.c" = 1 the parts are a and b.c: a quoted part may hold a dot, so the path is a list and not a
// joined string.
std::optional<TomlKeyPath> parse_toml_key_path(TomlCursor& c) {
  TomlKeyPath path;
  while (true) {
    if (!line_skip(c) || at_end(c)) return std::nullopt;
    const char32_t ch = peek(c);
    if (ch == U'"' || ch == U'\'') {
      auto s = parse_toml_string(c);
      if (!s) return std::nullopt;
      path.push_back(std::move(*s));
    } else {
      const std::size_t start = c.pos;
      while (!at_end(c) && is_bare_key_char(peek(c))) ++c.pos;
      // An empty bare part, as in "a..b" or ".a", makes the whole path invalid.
      if (c.pos == start) return std::nullopt;
      path.push_back(encode_utf8(c.chars, start, c.pos));
    }
    // False means a comment used up the rest of the text. The path itself is complete, and the
    // caller finds the cursor at the end.
    if (!line_skip(c)) return path;
    if (!at_end(c) && peek(c) == U'.') {
      ++c.pos;
      continue;
    }
    return path;
  }
}

std::string toml_quote(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : text) {
    // The unsigned copy keeps bytes from 0x80 up out of the control range below, so UTF-8 text
    // passes through unescaped.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // DEL is a control character TOML refuses raw in a basic string too.
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_key(std::string_view text) {
  // An empty key starts as not bare and is written as "". Dots are not bare either, so a.b is
  // quoted and reads back as one part instead of two.
  bool bare = !text.empty();
  for (char ch : text) bare = bare && is_bare_key_char(static_cast<unsigned char>(ch));
  return bare ? std::string(text) : toml_quote(text);
}

void set_json_path_value(Json& target, const TomlKeyPath& path, Json value) {
  if (path.empty()) return;
  if (!target.is_object()) target = Json::object();
  Json* node = &target;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Json& next = (*node)[path[i]];
    // A value in the way of the path is replaced: after a = 1, setting a.b to 2 leaves {"a": {"b":
    // 2}}.
    if (!next.is_object()) next = Json::object();
    node = &next;
  }
  (*node)[path.back()] = std::move(value);
}

std::string toml_array_item(const Json& value) {
  if (value.is_string()) return toml_quote(value.get<std::string>());
  // Other types become strings holding their JSON text: 5 is written as "5", and the inner quotes
  // of an object are escaped.
  return toml_quote(value.dump());
}

std::string toml_env_entry(std::string_view key, const Json& value) {
  return toml_key(key) + " = " + toml_array_item(value);
}

std::vector<std::string> toml_env_entries(const Json& object) {
  std::vector<std::string> out;
  // A value that is not an object gives no entries instead of an error.
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it)
    out.push_back(toml_env_entry(it.key(), it.value()));
  return out;
}

std::vector<Json> json_items_to_strings(const std::vector<Json>& items) {
  std::vector<Json> out;
  out.reserve(items.size());
  // Strings are passed on unchanged, since dump would put quotes around them.
  for (const auto& item : items) out.push_back(item.is_string() ? item : Json(item.dump()));
  return out;
}

// Keeps each CR and the empty piece after a final line feed, so joining the pieces with "\n"
// restores the text exactly. "a\n" gives "a" and "", and an empty text gives one empty piece.
std::vector<std::string> split_newlines_owned(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// A final line feed adds no empty line, and an empty text gives no lines. The CR is removed only
// before a line feed, so a last line without one keeps it.
std::vector<std::string> split_lines_owned(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    out.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

// The whole line has to be a header: only blanks and a comment may follow the brackets. The path
// is the same for [a.b] and [[a.b]], so the result does not tell the two apart.
std::optional<TomlKeyPath> parse_toml_table_header(std::string_view line) {
  const std::string trimmed = trim(line);
  if (trimmed.empty() || trimmed[0] != '[') return std::nullopt;
  const bool array = trimmed.size() > 1 && trimmed[1] == '[';
  TomlCursor c(trimmed);
  c.pos = array ? 2 : 1;
  auto path = parse_toml_key_path(c);
  if (!path) return std::nullopt;
  if (!line_skip(c)) return std::nullopt;
  for (int i = 0; i < (array ? 2 : 1); ++i) {
    // The closing brackets of an array header have to be adjacent, as no blanks are skipped
    // between them.
    if (at_end(c) || peek(c) != U']') return std::nullopt;
    ++c.pos;
  }
  (void)line_skip(c);  // a comment may run to the end
  if (!at_end(c)) return std::nullopt;
  return path;
}

std::vector<TomlLine> scan_toml_lines(std::string_view text) {
  std::vector<TomlLine> out;
  TomlMultiline state = TomlMultiline::kNone;
  for (auto& l : split_lines_owned(text)) {
    // in_string describes the start of the line, so it is taken from state before the line itself
    // is scanned.
    TomlLine line{l, state != TomlMultiline::kNone};
    state = toml_line_end_state(l, state);
    out.push_back(std::move(line));
  }
  return out;
}

bool is_toml_header(const TomlLine& line) {
  if (line.in_string) return false;
  const std::string t = trim(line.text);
  // Takes a bracketed line even when its name does not parse, such as "[a b]". The parse below is
  // needed for headers with a comment after them.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return true;
  return parse_toml_table_header(line.text).has_value();
}

std::string toml_header_name(const TomlLine& line) {
  auto path = parse_toml_table_header(line.text);
  // The fallback serves headers whose name does not parse: "[a b]" is named by its own trimmed
  // text.
  if (!path) return trim(line.text);
  std::string name;
  for (std::size_t i = 0; i < path->size(); ++i) {
    // Parts are joined without quotes, so [a.b] and ["a.b"] have the same name;
    // parse_toml_table_header keeps them apart.
    if (i) name += '.';
    name += (*path)[i];
  }
  return name;
}

// Goes through the text by lines but reads values with one cursor over all of it, since a value
// can span lines. A line that cannot be read is left out and reading goes on after it. Header
// lines are skipped without being remembered, so keys below them land in the same object as the
// others.
Json parse_toml_key_values(std::string_view text) {
  Json out = Json::object();
  TomlCursor c(text);
  const std::size_t n = c.chars.size();
  std::size_t line_start = 0;
  while (line_start < n) {
    std::size_t line_end = c.chars.find(U'\n', line_start);
    if (line_end == std::u32string::npos) line_end = n;
    const std::size_t next_line = line_end + 1;
    c.pos = line_start;
    while (c.pos < line_end && (peek(c) == U' ' || peek(c) == U'\t' || peek(c) == U'\r')) ++c.pos;
    // A blank line is treated as if it began with its line feed, so one test covers empty lines,
    // comments and headers.
    const char32_t first = c.pos < line_end ? peek(c) : U'\n';
    if (first == U'\n' || first == U'#' || first == U'[') {
      line_start = next_line;
      continue;
    }
    auto path = parse_toml_key_path(c);
    bool ok = path && line_skip(c) && !at_end(c) && peek(c) == U'=';
    std::optional<Json> value;
    if (ok) {
      ++c.pos;
      // The value has to begin on the key's line and end on the line it ends.
      (void)line_skip(c);
      // parse_toml_value would skip to the next line by itself: with "a =" above "b = 1", a would
      // become the text "b = 1" and b would be lost.
      ok = !at_end(c) && peek(c) != U'\n' && peek(c) != U'#';
      if (ok) value = parse_toml_value(c);
      if (value) (void)line_skip(c);
      // Rejects leftovers, such as a word after a closing quote. After a comment the cursor is at
      // the end or on a line feed, and both pass.
      ok = value.has_value() && (at_end(c) || peek(c) == U'\n');
    }
    if (!ok) {
      // The lines of a multi-line string the line opens are no keys, read
      // or not.
      TomlMultiline state =
          toml_line_end_state(encode_utf8(c.chars, line_start, line_end), TomlMultiline::kNone);
      line_start = next_line;
      // Without this, text inside the string that looks like "x = 1" would be read as a key. If
      // the string is never closed, the rest of the text is skipped.
      while (state != TomlMultiline::kNone && line_start < n) {
        line_end = c.chars.find(U'\n', line_start);
        if (line_end == std::u32string::npos) line_end = n;
        state = toml_line_end_state(encode_utf8(c.chars, line_start, line_end), state);
        line_start = line_end + 1;
      }
      continue;
    }
    // A key that occurs again takes the later value.
    set_json_path_value(out, *path, std::move(*value));
    // Continues from the cursor and not from next_line, as the value may have ended several lines
    // further down.
    line_start = at_end(c) ? n : c.pos + 1;
  }
  return out;
}

// Returns the comment together with the blanks before it, so it can be appended to a rewritten
// line with its spacing kept: "a = 1  # x" gives "  # x". The result is empty when the line has no
// readable key and value.
std::string toml_trailing_comment(std::string_view line) {
  TomlCursor c(line);
  auto path = parse_toml_key_path(c);
  if (!path || at_end(c) || peek(c) != U'=') return {};
  ++c.pos;
  if (!parse_toml_value(c)) return {};
  // A bare value stops at the "#" with its blanks before it.
  std::size_t from = c.pos;
  while (from > 0 && (c.chars[from - 1] == U' ' || c.chars[from - 1] == U'\t')) --from;
  while (!at_end(c) && (peek(c) == U' ' || peek(c) == U'\t')) ++c.pos;
  if (at_end(c) || peek(c) != U'#') return {};
  std::size_t to = c.chars.size();
  // The comment has to be on the last line of the input; a value before it may span lines.
  if (c.chars.find(U'\n', c.pos) != std::u32string::npos) return {};
  if (to > c.pos && c.chars[to - 1] == U'\r') --to;
  return encode_utf8(c.chars, from, to);
}

// Expects one line without its line feed, and start as returned for the line before. It works on
// bytes, which is enough because quotes, "#" and backslash are ASCII and cannot occur inside a
// longer UTF-8 sequence.
TomlMultiline toml_line_end_state(std::string_view line, TomlMultiline start) {
  TomlMultiline state = start;
  const std::size_t n = line.size();
  std::size_t i = 0;
  auto triple = [&](char q) {
    return i + 2 < n && line[i] == q && line[i + 1] == q && line[i + 2] == q;
  };
  while (i < n) {
    if (state == TomlMultiline::kNone) {
      const char ch = line[i];
      if (ch == '#') return TomlMultiline::kNone;
      if (ch == '"' || ch == '\'') {
        // Three quotes are tested first; otherwise the first two would pass for an empty string.
        if (triple(ch)) {
          state = ch == '"' ? TomlMultiline::kBasic : TomlMultiline::kLiteral;
          i += 3;
          continue;
        }
        ++i;
        while (i < n && line[i] != ch) i += (ch == '"' && line[i] == '\\') ? 2 : 1;
        // A single-line string left open does not carry over to the next line. An escape at the
        // very end can move i past n, hence >=.
        if (i >= n) return TomlMultiline::kNone;
        ++i;
        continue;
      }
      ++i;
      continue;
    }
    const char delim = state == TomlMultiline::kBasic ? '"' : '\'';
    // Steps over the escaped character, so the quote in \""" does not count toward the closing
    // three. Literal strings have no escapes and skip this.
    if (state == TomlMultiline::kBasic && line[i] == '\\') {
      i += 2;
      continue;
    }
    if (triple(delim)) {
      state = TomlMultiline::kNone;
      // Takes extra quotes along with the closing three: after x"""" a skip of only three would
      // leave one quote that seems to open a new string.
      i += closing_quotes(line, i, delim);
      continue;
    }
    ++i;
  }
  return state;
}

}  // namespace lumenhold::foundation
