// The small TOML code through which the program reads and edits other tools'
// `config.toml` files line by line (Codex above all). No general parser: the
// editors keep every line they do not manage exactly as it stands.
//
// The value reader is lenient: it accepts more than TOML allows and never
// reports an error; a value it cannot read is simply absent (nullopt). Values
// come out as JSON (objects with sorted keys). Pure functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace lumenhold::foundation {

// The text as Unicode scalar values (invalid UTF-8 read as U+FFFD) and a
// position into it. Reads move the position past what they consumed; a failed
// read leaves it wherever it stopped.
struct TomlCursor {
  explicit TomlCursor(std::string_view utf8);
  std::u32string chars;
  std::size_t pos = 0;
  int depth = 0;  // arrays and inline tables open at the position
};

// Arrays and inline tables nested deeper than this fail the read.
inline constexpr int kMaxTomlDepth = 128;

using TomlKeyPath = std::vector<std::string>;

// One value: string, array, inline table, boolean, integer, float (inf/nan
// give null) or any other bare token as a string.
std::optional<Json> parse_toml_value(TomlCursor& cursor);
// A basic, literal or multi-line string; the cursor must stand on the quote.
std::optional<std::string> parse_toml_string(TomlCursor& cursor);
// A dotted key (bare or quoted segments, blanks around the dots).
std::optional<TomlKeyPath> parse_toml_key_path(TomlCursor& cursor);

// A TOML basic string with escapes ("\t", "\n", "\r", "\"", "\\", other
// controls as \uXXXX).
std::string toml_quote(std::string_view text);
// Bare when made of ASCII letters, digits, "-" and "_"; quoted otherwise.
std::string toml_key(std::string_view text);
// Stores `value` under `path` in the object `target`, creating (or replacing
// non-object members by) objects on the way; an empty path drops the value.
void set_json_path_value(Json& target, const TomlKeyPath& path, Json value);

// Rendering of the values the MCP writer puts into config.toml. Both give a
// TOML string: a string as it is, any other value as its compact JSON text
// (Codex reads env values as strings; a bare integer past 64 bits is no TOML).
std::string toml_array_item(const Json& value);
std::string toml_env_entry(std::string_view key, const Json& value);
std::vector<std::string> toml_env_entries(const Json& object);
// Strings unchanged; every other value as a string of its compact JSON text.
std::vector<Json> json_items_to_strings(const std::vector<Json>& items);

// Pieces between line feeds; carriage returns stay; "a\n" gives "a" and "".
std::vector<std::string> split_newlines_owned(std::string_view text);
// Lines: one "\r" before each "\n" dropped; no empty last line for a final
// "\n"; the empty text has no lines.
std::vector<std::string> split_lines_owned(std::string_view text);

// The dotted path of a table header "[a.b]" or an array-of-tables header
// "[[a.b]]" (quotes respected; only blanks or a "#" comment after the closing
// bracket); nullopt for any other line.
std::optional<TomlKeyPath> parse_toml_table_header(std::string_view line);

// One line as the line editors see it: its text without the line feed, and
// whether it begins inside a multi-line string (then it is no header or key).
struct TomlLine {
  std::string text;
  bool in_string = false;
};
// The lines of split_lines_owned, marked.
std::vector<TomlLine> scan_toml_lines(std::string_view text);
// A header outside a string: trimmed "[...]", or one parse_toml_table_header
// reads (a header followed by a comment).
bool is_toml_header(const TomlLine& line);
// A header's dotted name ("model.lumenhold"; quotes respected), or the trimmed
// line when parse_toml_table_header cannot read it.
std::string toml_header_name(const TomlLine& line);

// The key = value lines of `text` that can be read completely, as one JSON
// object (dotted keys nest; a later equal key wins). Lines that are blank,
// comments, headers or whose value does not end on its line are skipped.
Json parse_toml_key_values(std::string_view text);

// Where a line leaves the reader as to multi-line strings: outside, or inside
// a """ or ''' string. Tracks one-line strings and comments only so far as to
// know that a quote or "#" inside them opens nothing.
enum class TomlMultiline { kNone, kBasic, kLiteral };
TomlMultiline toml_line_end_state(std::string_view line, TomlMultiline start);

// The whole document as read by a full TOML parser (toml++), as JSON:
// tables as objects, dates and times as their TOML text; a leading byte-order
// mark is passed over. nullopt when the text is not TOML.
std::optional<Json> parse_toml_document_json(std::string_view text);

// The value that stands after a key's "=" on a line, read by the same
// parser (a comment after it allowed, as TOML allows): "\"gpt-5\" # note"
// gives "gpt-5". nullopt when the text is not one whole TOML value (a value
// that goes on over more lines among them).
std::optional<Json> parse_toml_value_text(std::string_view text);

// The comment after the value of a key = value line whose value ends on the
// line, with the blanks before it ("  # note" of `model = "o3"  # note`), so
// a writer that rewrites the line can keep it; "" when there is none.
std::string toml_trailing_comment(std::string_view line);

// A read value as the text readers of other tools' settings take it: a
// string as it is, an integer, float or boolean as its TOML text, anything
// else (or nothing) "".
std::string toml_value_as_text(const std::optional<Json>& value);

// Whether the text's lines end with CR LF (its first line feed has a
// carriage return before it), so an editor writes them back so.
bool uses_crlf(std::string_view text);
// Line feeds made CR LF (none doubled).
std::string with_crlf(std::string_view text);

// Whether `text` is a whole TOML document, by a full parser, before a line
// editor changes a file that another tool must still read; a leading UTF-8
// byte-order mark is passed over. Errors tell only the position, as the file
// may hold a key: "invalid TOML at line {line} column {column}".
Status check_toml_document(std::string_view text);

}  // namespace lumenhold::foundation
