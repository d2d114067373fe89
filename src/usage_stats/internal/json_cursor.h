// A strict JSON reader that walks a text in place: it decodes only the values
// a caller asks for and validates and skips the rest without building a
// document. The transcript readers use it so that a line of many kilobytes of
// message content costs one pass over its bytes, and the cache file is read
// without a document tree of hundreds of megabytes.
//
// Every method returns false on a syntax error; the cursor is then unusable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::usage_stats::internal {

// UTF-8 check with a fast path for ASCII runs (transcripts are mostly ASCII).
bool valid_utf8(std::string_view s);

class JsonCursor {
 public:
  // `utf8_checked`: the caller has checked the whole text already, so strings
  // are not checked again.
  explicit JsonCursor(std::string_view text, bool utf8_checked = false)
      : s_(text), utf8_checked_(utf8_checked) {}

  std::size_t pos() const { return i_; }
  // The next significant character, or '\0' at the end.
  char peek() {
    skip_ws();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool at_end() {
    skip_ws();
    return i_ >= s_.size();
  }
  // Nothing but white space is left.
  bool finish() { return at_end(); }

  bool skip_value() { return skip_value(0); }
  // The text of the value at the cursor, validated and consumed.
  bool value_text(std::string_view& out);

  // A JSON string. `view` points into the input when the string has no
  // escapes, else into `scratch`.
  bool read_string(std::string_view& view, std::string& scratch);
  bool read_string(std::string& out);
  // A number token; `integer` when it has neither fraction nor exponent.
  bool read_number(std::string_view& token, bool& integer);
  bool read_literal(std::string_view word);

  // Members of an object: on_member(key) is called with the cursor at the
  // value and must consume it.
  template <class F>
  bool object(F&& on_member) {
    if (!eat('{')) return false;
    if (peek() == '}') {
      ++i_;
      return true;
    }
    std::string scratch;
    for (;;) {
      std::string_view key;
      if (peek() != '"' || !read_string(key, scratch) || !eat(':')) return false;
      if (!on_member(key)) return false;
      const char c = peek();
      ++i_;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // Elements of an array: on_element() must consume the element.
  template <class F>
  bool array(F&& on_element) {
    if (!eat('[')) return false;
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!on_element()) return false;
      const char c = peek();
      ++i_;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }

 private:
  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++i_;
    }
  }
  bool skip_value(int depth);
  bool skip_string();

  std::string_view s_;
  bool utf8_checked_ = false;
  std::size_t i_ = 0;
};

// True when a text the cursor takes would also be taken, with the same
// values, by the program's document parser: fewer brackets than half its
// depth limit (so it cannot nest too deep), and no number that could
// overflow a double there (none with an exponent, no run of hundreds of
// digits). Readers that stand in for a document parse read in place only
// then.
bool document_parser_reads_alike(std::string_view text);

// Typed readers on top of the cursor.

// A token count: the value when it is a non-negative integer that fits 64
// bits; anything else (a fraction, a negative number, a text, null) reads as
// absent. Fails only on a syntax error.
bool read_count(JsonCursor& c, std::optional<std::uint64_t>& out);
// The same as 0 when absent.
bool read_count_or_zero(JsonCursor& c, std::uint64_t& out);
// A text value, or absent for any other type.
bool read_opt_text(JsonCursor& c, std::optional<std::string>& out);

// Strict parses of a number token.
std::optional<std::uint64_t> parse_u64_token(std::string_view token);
std::optional<std::int64_t> parse_i64_token(std::string_view token);
std::optional<double> parse_double_token(std::string_view token);

}  // namespace lumenhold::usage_stats::internal
