/*
 * Produces the text of the Grok configuration for one profile by editing the existing text line by
 * line, so the user's other tables and comments outside the managed table stay. A profile is first
 * reduced to trimmed values with fallbacks. Then the managed table is removed, the default in
 * [models] is pointed at it, and the table is written anew at the end. The work is on strings
 * alone: reading and writing the file is left to the caller.
 */
#include "grok/config_writer.h"

#include <vector>

#include "foundation/app_paths.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "foundation/url.h"
#include "grok/internal/lines.h"

namespace lumenhold::grok {

namespace fs = std::filesystem;
using foundation::TomlLine;

namespace {

bool is_table(const TomlLine& line, std::string_view name) {
  auto t = internal::table_name_of(line);
  return t && *t == name;
}

std::string default_line() { return std::string("default = \"") + kManagedModelTable + "\""; }

// Drops every managed table: its header and each line up to the next header.
std::vector<TomlLine> without_managed_table(std::vector<TomlLine> lines) {
  // The name must match in full, so a header with a longer name, such as a subtable of the managed
  // one, ends the skipping and is kept. Comments inside the managed table go with it.
  std::vector<TomlLine> kept;
  bool skipping = false;
  for (auto& line : lines) {
    if (foundation::is_toml_header(line)) {
      skipping = is_table(line, std::string("model.") + kManagedModelTable);
      if (skipping) continue;
    } else if (skipping) {
      continue;
    }
    kept.push_back(std::move(line));
  }
  return kept;
}

// Sets [models].default in place (first one replaced, later ones dropped),
// adds it at the table's end when missing, and adds the table when absent.
std::string with_default(const std::vector<TomlLine>& lines) {
  // Each line is written with a newline, even a last one that had none, so the table appended by
  // the caller starts on its own line.
  std::string out;
  bool inside_models = false, default_written = false, models_seen = false;
  auto write = [&](const std::string& l) {
    out += l;
    out += '\n';
  };
  for (const auto& line : lines) {
    if (foundation::is_toml_header(line)) {
      // The missing default has to go in before the next header is written, or it would belong to
      // that table. For [models], a = 1, [x] the result is [models], a = 1, default, [x].
      if (inside_models && !default_written) {
        write(default_line());
        default_written = true;
      }
      inside_models = is_table(line, "models");
      models_seen = models_seen || inside_models;
      write(line.text);
    } else if (inside_models && internal::value_text_of(line, "default")) {
      // The user's comment after the value stays on the line.
      if (!default_written) write(default_line() + foundation::toml_trailing_comment(line.text));
      default_written = true;
    } else {
      write(line.text);
    }
  }
  // Covers a [models] table that runs to the end of the text, where no later header triggers the
  // insertion.
  if (inside_models && !default_written) write(default_line());
  if (!models_seen) {
    write("[models]");
    write(default_line());
  }
  return out;
}

}  // namespace

namespace internal {

std::optional<std::string> table_name_of(const TomlLine& line) {
  if (!foundation::is_toml_header(line)) return std::nullopt;
  // An array of tables is not a table of that name: "[[models]]" gives nullopt and is not taken
  // for [models].
  if (foundation::trim(line.text).rfind("[[", 0) == 0) return std::nullopt;
  return foundation::toml_header_name(line);
}

std::optional<std::string> value_text_of(const TomlLine& line, std::string_view key) {
  // A line inside a multi-line string may look like a key but is part of a value.
  if (line.in_string || foundation::is_toml_header(line)) return std::nullopt;
  const std::string t = foundation::trim(line.text);
  foundation::TomlCursor c(t);
  auto path = foundation::parse_toml_key_path(c);
  // A dotted key such as default.x has two parts and does not match.
  if (!path || path->size() != 1 || (*path)[0] != key) return std::nullopt;
  while (c.pos < c.chars.size() && (c.chars[c.pos] == U' ' || c.chars[c.pos] == U'\t')) ++c.pos;
  if (c.pos >= c.chars.size() || c.chars[c.pos] != U'=') return std::nullopt;
  // The key is `key` itself, which holds no "=": the first one is this.
  const std::size_t eq = t.find('=');
  // The search runs on t because the cursor counts in its own characters, not in bytes of t. For
  // default = "a=b" # c the result is "a=b" # c, with the comment still on it.
  return foundation::trim(std::string_view(t).substr(eq + 1));
}

}  // namespace internal

fs::path grok_config_path() { return foundation::grok_config_path(); }
fs::path grok_dir() { return grok_config_path().parent_path(); }

GrokManagedValues managed_values(const GrokProfile& profile) {
  GrokManagedValues v;
  v.model = foundation::trim(profile.model);
  // The model is settled before the name, which falls back to it: with both blank, the two become
  // kDefaultGrokModel.
  if (v.model.empty()) v.model = kDefaultGrokModel;
  v.base_url = foundation::trim_base_url_or_default(profile.base_url, kDefaultGrokBaseUrl);
  v.name = foundation::trim(profile.name);
  if (v.name.empty()) v.name = v.model;
  v.api_key = foundation::trim(profile.api_key);
  v.api_backend = normalize_api_backend(profile.api_backend);
  return v;
}

std::string grok_config_with(std::string_view bytes, const GrokManagedValues& values) {
  const foundation::BomText current(bytes);
  // Removing the old table first keeps a repeated run from defining it twice, which TOML forbids.
  // Appending it last means no line of the user's can fall under its header.
  std::string out = with_default(without_managed_table(foundation::scan_toml_lines(current.text)));
  out += "[model.";
  out += kManagedModelTable;
  out += "]\n";
  auto key = [&](const char* name, const std::string& value) {
    out += name;
    out += " = ";
    out += foundation::toml_quote(value);
    out += '\n';
  };
  key("model", values.model);
  key("base_url", values.base_url);
  key("name", values.name);
  key("api_key", values.api_key);
  key("api_backend", values.api_backend);
  return current.bytes_of(std::move(out));
}

}  // namespace lumenhold::grok
