// Small shared rules on texts, versions and paths. Pure functions that never
// fail; list results keep the order of their input. Text is UTF-8 and a
// "character" is one Unicode scalar value, never cut in half.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::foundation {

// The UTF-8 byte-order mark.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// True when the text starts with kUtf8Bom.
bool starts_with_utf8_bom(std::string_view text);

// The text without one leading kUtf8Bom (as it is when there is none).
std::string_view strip_utf8_bom(std::string_view text);

// A file's text apart from a leading kUtf8Bom, for the readers and line
// editors of another tool's file: they work on `text`, and what they write
// back carries the mark again when the file had one.
struct BomText {
  explicit BomText(std::string_view bytes);
  bool bom = false;
  std::string text;  // without the mark
  // `edited`, with the mark in front when the file had one.
  std::string bytes_of(std::string edited) const;
};

// True for valid UTF-8.
bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The first n characters; the whole text when it has n or fewer.
std::string truncate_chars(std::string_view text, std::size_t n);

// The number of characters (bytes that do not continue a UTF-8 sequence).
std::size_t char_count(std::string_view text);

// The leading run of ASCII digits "0".."9" (empty when the text starts otherwise).
std::string take_ascii_digits(std::string_view text);

// One number per "."-separated piece: its leading digits, 0 when there are
// none or the value does not fit in 64 bits.
std::vector<std::uint64_t> version_part_numbers(std::string_view version);

// Keeps ASCII letters, digits, "-", "." and "_".
std::string keep_name_chars(std::string_view text);

// Drops one leading "models/" of each id (Google's model list names its
// models "models/{id}").
std::vector<std::string> strip_models_prefix(std::vector<std::string> ids);

// True at the first path whose entry can be queried; the rest are not looked at.
bool any_path_exists(const std::vector<std::filesystem::path>& paths);

// Byte length of the white-space character (ASCII or Unicode) that starts at
// text[i]; 0 when there is none or i is past the end.
std::size_t whitespace_len(std::string_view text, std::size_t i);

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, std::uint32_t code_point);

// Trims ASCII and Unicode white space at both ends.
std::string trim(std::string_view text);

// Unicode default lower-case mapping of each character (one to one; text that
// is not UTF-8 is lower-cased as ASCII only).
std::string lower_case(std::string_view text);

// The value of `key` in the front matter that opens a Markdown text: the first
// line must be exactly "---" (a CR before its LF allowed); lines up to the
// next "---" are read in order, and the first whose text before its first ":"
// trims to `key` gives the text after that ":", trimmed, then without leading
// and trailing double quotes, then without single quotes. The value may be
// empty; nullopt when there is no front matter or no such line.
std::optional<std::string> frontmatter_value(std::string_view markdown, std::string_view key);

}  // namespace lumenhold::foundation
