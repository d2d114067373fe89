// Compact JSON written as it goes, into one string: for documents too large
// to build as a tree first (the usage cache) and for the pieces of text the
// proxy sends.
//
// Strings are escaped as the compact serialiser (json.h) escapes them: `"`
// and `\` with a back slash, \b \f \n \r \t by name, every other byte below
// 0x20 as \u00xx (lower-case hex); everything else, DEL and non-ASCII
// included, is written as it is. Bytes that are not UTF-8 are not checked
// for: they are written through unchanged, and the caller that must not
// write them leaves them out (a compact_json of a tree replaces them
// instead).
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace lumenhold::foundation {

namespace internal {

// `text` as a JSON string, quotes included, appended without making room
// first.
inline void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // the start of the bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace internal

// Appends `text` as a JSON string, quotes included.
inline void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  internal::append_escaped(out, text);
}

// A member name fixed when the program is built, checked then to need no
// escape and kept as the text it is written as (`,"name":`), so that a
// document of millions of members writes each in one piece.
class JsonKey {
 public:
  static constexpr std::size_t kMaxName = 60;

  consteval JsonKey(std::string_view name) {
    if (name.size() > kMaxName) throw "a fixed key is at most kMaxName bytes";
    text_[size_++] = ',';
    text_[size_++] = '"';
    for (const char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == '"' || c == '\\') throw "a fixed key must need no escape";
      text_[size_++] = ch;
    }
    text_[size_++] = '"';
    text_[size_++] = ':';
  }
  constexpr std::string_view name() const { return {text_ + 2, size_ - 4}; }
  // The comma before it, the quoted name and the colon.
  constexpr std::string_view written() const { return {text_, size_}; }

 private:
  char text_[kMaxName + 4] = {};
  std::size_t size_ = 0;
};

// One document: values, and members of objects as a key and then its value,
// in the order they are given; the commas come by themselves. Nothing checks
// that the calls make a well-formed document.
class JsonWriter {
 public:
  JsonWriter() = default;
  // With room for `expected` bytes: a document of many megabytes grown step
  // by step spends most of its time copying itself into fresh pages.
  explicit JsonWriter(std::size_t expected) { out_.reserve(expected); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    separate();
    internal::append_escaped(out_, name);
    out_.push_back(':');
    comma_ = false;
  }

  void key(const JsonKey& name) {
    const std::string_view piece = name.written();
    if (comma_) {
      out_.append(piece.data(), piece.size());
    } else {
      out_.append(piece.data() + 1, piece.size() - 1);
    }
    comma_ = false;
  }

  void string(std::string_view text) {
    separate();
    internal::append_escaped(out_, text);
    comma_ = true;
  }

  template <std::integral Int>
  requires(!std::same_as<Int, bool>) void number(Int value) {
    separate();
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, value);
    out_.append(tmp, r.ptr);
    comma_ = true;
  }

  // The shortest text that reads back as `value`; a whole number keeps a
  // fraction digit ("3.0"); an infinity or NaN is written as null.
  void number(double value) {
    if (!std::isfinite(value)) return null();
    separate();
    char tmp[40];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, value);
    const std::string_view text(tmp, static_cast<std::size_t>(r.ptr - tmp));
    out_.append(text);
    if (text.find_first_of(".eE") == std::string_view::npos) out_.append(".0");
    comma_ = true;
  }

  void boolean(bool value) { literal(value ? "true" : "false"); }
  void null() { literal("null"); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }
  void open(char bracket) {
    if (comma_) {
      const char piece[2] = {',', bracket};
      out_.append(piece, 2);
    } else {
      out_.push_back(bracket);
    }
    comma_ = false;
  }
  void close(char bracket) {
    out_.push_back(bracket);
    comma_ = true;
  }
  void literal(std::string_view text) {
    separate();
    out_.append(text);
    comma_ = true;
  }

  std::string out_;
  bool comma_ = false;  // a value was written at this level: the next one needs a comma
};

}  // namespace lumenhold::foundation
