/*
 * Edits and reads the marketplace and plug-in tables of config.toml line by line, so unrelated
 * settings and comments keep their text instead of being written anew by a TOML serialiser. The
 * text is scanned into lines with an in-string flag, helpers recognise headers and keys, and the
 * editors join the changed lines again. Config text comes in and goes out as a value; reading,
 * locking and writing the file are left to the caller. Pruning also looks on disk for the
 * marketplaces that the text names.
 */
#include "codex_toolbox/plugin_config.h"

#include <optional>
#include <vector>

#include "codex_toolbox/shared_ops.h"
#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::codex_toolbox {

using foundation::TomlKeyPath;
using foundation::TomlLine;

namespace {

bool is_header(const TomlLine& line) { return foundation::is_toml_header(line); }

// The path of a plain table header ("[a.b]", not "[[a.b]]").
std::optional<TomlKeyPath> table_path(const TomlLine& line) {
  // An array header never matches a path here, yet is_header still counts it, so it ends the table
  // before it.
  if (!is_header(line) || foundation::trim(line.text).starts_with("[[")) return std::nullopt;
  return foundation::parse_toml_table_header(line.text);
}

bool header_is(const TomlLine& line, const TomlKeyPath& path) {
  auto p = table_path(line);
  // Compares parsed segments, so a quoted and a bare spelling of the same name match.
  return p && *p == path;
}

// The first segment of the key that starts the line, if it starts with one.
std::optional<std::string> line_key_head(std::string_view line) {
  foundation::TomlCursor cursor(line);
  auto path = foundation::parse_toml_key_path(cursor);
  if (!path || path->empty()) return std::nullopt;
  // For a dotted key such as "x".enabled this is x, so such a line counts as an entry of plug-in
  // x.
  return path->front();
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string join(const std::vector<TomlLine>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i].text;
  }
  return out;
}

std::string trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r'))
    --end;
  return std::string(text.substr(0, end));
}

// [start, end) of the first table whose header satisfies `is_start`; a
// repeated start header before any other header moves the start.
struct Span {
  std::size_t start, end;
};
template <class Pred>
std::optional<Span> find_table(const std::vector<TomlLine>& lines, Pred is_start) {
  std::size_t i = 0;
  while (i < lines.size() && !is_start(lines[i])) ++i;
  if (i == lines.size()) return std::nullopt;
  std::size_t start = i++;
  while (i < lines.size()) {
    // With "[a]", "[a]", "k = 1", "[b]" and a search for a, the start moves from 0 to 1 and the
    // span is [1, 3).
    if (is_start(lines[i])) {
      start = i;
    } else if (is_header(lines[i])) {
      break;
    }
    ++i;
  }
  return Span{start, i};
}

// A word test, not a parse, so that both `enabled = true` and `"x" = { enabled = true }` match.
bool mentions_enabled_true(const TomlLine& line) {
  return !line.in_string && line.text.find('=') != std::string::npos &&
         line.text.find("enabled") != std::string::npos &&
         line.text.find("true") != std::string::npos;
}

// "[marketplaces.<name>]" with the name as a TOML key.
std::string marketplace_header(std::string_view name) {
  return "[marketplaces." + foundation::toml_key(name) + "]";
}

// The line's key begins with the plug-in id (quoted or bare).
bool is_plugin_entry_line(std::string_view line, std::string_view id) {
  auto head = line_key_head(line);
  return head && *head == id;
}

}  // namespace

// Replaces the table where it stands, or appends it when there is none. Keys that the old table
// held beyond the three written here are lost.
std::string write_marketplace_table(std::string_view text, std::string_view name,
                                    std::string_view source, std::string_view source_type) {
  const std::string table = marketplace_header(name) + "\nlast_updated = " +
                            foundation::toml_quote(foundation::now_millis_string()) +
                            "\nsource_type = " + foundation::toml_quote(source_type) +
                            "\nsource = " + foundation::toml_quote(source) + "\n";
  const TomlKeyPath path{"marketplaces", std::string(name)};
  std::vector<std::string> out;
  bool matched = false, dropping = false;
  for (const TomlLine& line : foundation::scan_toml_lines(text)) {
    if (header_is(line, path)) {
      // A repeated table (which no TOML reader takes) goes with its lines.
      if (!matched) out.push_back(table.substr(0, table.size() - 1));
      matched = dropping = true;
      continue;
    }
    // Dropping ends at the next header of any kind, so a subtable such as [marketplaces.x.y]
    // survives. `matched` stays set, which keeps a later repeat from being written again.
    if (dropping && !is_header(line)) continue;
    dropping = false;
    out.push_back(line.text);
  }
  // Trimming first gives fixed endings: the table alone for an empty file, one blank line before
  // an appended table, and a single final line feed after a replacement.
  const std::string kept = foundation::trim(join(out));
  if (kept.empty()) return table;
  if (!matched) return kept + "\n\n" + table;
  return kept + "\n";
}

std::string strip_marketplace_tables(std::string_view text) {
  const TomlKeyPath path{"marketplaces", kOwnMarketplaceName};
  std::vector<std::string> kept;
  bool dropping = false;
  for (const TomlLine& line : foundation::scan_toml_lines(text)) {
    if (header_is(line, path)) {
      dropping = true;
      continue;
    }
    if (dropping && !is_header(line)) continue;
    dropping = false;
    kept.push_back(line.text);
  }
  std::vector<std::string> squeezed;
  // Removing a table can leave the blank lines before and after it side by side, so runs are
  // squeezed to one. The kept lines are scanned again to get their flags; blank lines inside a
  // multi-line string are content and stay.
  for (const TomlLine& line : foundation::scan_toml_lines(join(kept))) {
    const bool blank = !line.in_string && foundation::trim(line.text).empty();
    if (blank && !squeezed.empty() && foundation::trim(squeezed.back()).empty()) continue;
    squeezed.push_back(line.text);
  }
  return foundation::trim(join(squeezed));
}

// Handles three layouts in turn: the plug-in's own [plugins."id"] table, a [plugins] table with or
// without an entry for it, and a file with neither.
std::string set_plugin_enabled(std::string_view text, std::string_view id) {
  const std::string entry = foundation::toml_quote(id) + " = { enabled = true }";
  const TomlKeyPath own{"plugins", std::string(id)};
  const TomlKeyPath plugins{"plugins"};
  std::vector<TomlLine> lines = foundation::scan_toml_lines(text);
  auto plugins_table = [&] {
    return find_table(lines, [&](const TomlLine& l) { return header_is(l, plugins); });
  };

  if (auto table = find_table(lines, [&](const TomlLine& l) { return header_is(l, own); })) {
    bool replaced = false;
    for (std::size_t i = table->start + 1; i < table->end; ++i) {
      // Text inside a multi-line string may look like a key but must not be edited.
      if (lines[i].in_string) continue;
      auto head = line_key_head(lines[i].text);
      if (head && *head == "enabled") {
        lines[i].text = "enabled = true";
        replaced = true;
        break;
      }
    }
    if (!replaced)
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(table->end),
                   {"enabled = true", false});
    // Looked up only now because the insert above may have shifted the lines. An entry for the id
    // in [plugins] beside its own table would define the same key twice, which TOML forbids.
    if (auto p = plugins_table()) {
      for (std::size_t i = p->end; i > p->start + 1; --i) {
        const TomlLine& l = lines[i - 1];
        if (!l.in_string && is_plugin_entry_line(l.text, id))
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
    return join(lines);
  }
  if (auto p = plugins_table()) {
    for (std::size_t i = p->start + 1; i < p->end; ++i) {
      if (!lines[i].in_string && is_plugin_entry_line(lines[i].text, id)) {
        // The whole line is replaced, whether it was an inline table or a dotted key.
        lines[i].text = entry;
        return join(lines);
      }
    }
    // The end index is the next header or the end of the file, so the entry still belongs to
    // [plugins].
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(p->end), {entry, false});
    return join(lines);
  }
  std::string out = trim_end(text);
  if (!out.empty()) out += "\n\n";
  return out + "[plugins]\n" + entry + "\n";
}

std::string prune_stale_local_marketplaces(std::string_view text) {
  const std::vector<TomlLine> lines = foundation::scan_toml_lines(text);
  std::vector<std::string> kept;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string t = foundation::trim(lines[i].text);
    // The prefix is 14 characters long. The test is on text, so subtables of a marketplace match
    // too and are judged by their own keys.
    const bool local_header = !lines[i].in_string && t.size() >= 14 &&
                              t.starts_with("[marketplaces.") && t.ends_with("]");
    if (!local_header) {
      kept.push_back(lines[i++].text);
      continue;
    }
    std::size_t end = i + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    std::optional<std::string> type, source;
    for (std::size_t k = i + 1; k < end; ++k) {
      if (lines[k].in_string) continue;
      if (!type) type = toml_line_value(lines[k].text, "source_type");
      if (!source) source = toml_line_value(lines[k].text, "source");
    }
    // All conditions must hold before a table goes: with no type, no source, an empty source or an
    // index found on disk, it is kept unchanged.
    const bool stale = type && foundation::ascii_lower(*type) == "local" && source &&
                       !source->empty() && !has_marketplace_index(*source);
    if (!stale) {
      for (std::size_t k = i; k < end; ++k) kept.push_back(lines[k].text);
    }
    // Continues at the header that ended the table, so adjacent marketplace tables are each
    // examined.
    i = end;
  }
  return foundation::trim(join(kept));
}

EnabledPluginIds enabled_plugin_ids(std::string_view text) {
  EnabledPluginIds ids;
  const std::vector<TomlLine> lines = foundation::scan_toml_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && !header_is(lines[i], {"plugins"})) ++i;
  // Steps past the header first. Without a [plugins] table i is already lines.size(), so the loop
  // body never runs.
  for (++i; i < lines.size() && !is_header(lines[i]); ++i) {
    if (!mentions_enabled_true(lines[i])) continue;
    std::string key = line_key_head(lines[i].text).value_or("");
    // When the key does not parse, the text before the first equals sign serves, without its outer
    // quotes. That sign exists, as mentions_enabled_true has required it.
    if (key.empty()) {
      key = foundation::trim(std::string_view(lines[i].text).substr(0, lines[i].text.find('=')));
      while (!key.empty() && key.front() == '"') key.erase(0, 1);
      while (!key.empty() && key.back() == '"') key.pop_back();
    }
    if (!key.empty()) ids.insert(key);
  }
  std::optional<std::string> open;
  for (const TomlLine& line : lines) {
    if (is_header(line)) {
      auto p = table_path(line);
      open.reset();
      // Exactly two segments are needed: [plugins.x] opens x, while [plugins.x.y] closes it, so an
      // `enabled` in the subtable is not credited to x.
      if (p && p->size() == 2 && (*p)[0] == "plugins") open = (*p)[1];
      continue;
    }
    if (open && mentions_enabled_true(line)) ids.insert(*open);
  }
  return ids;
}

}  // namespace lumenhold::codex_toolbox
