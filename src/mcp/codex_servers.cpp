#include "mcp/codex_servers.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "codex/config_writer.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::mcp {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::TomlKeyPath;
using foundation::TomlLine;

namespace {

constexpr const char* kCodexServersKey = "mcp_servers";

// A header line and the lines after it up to the next header; the lines
// before the first header form a section without a path.
struct Section {
  std::size_t begin = 0;  // the header line (or 0 for the root)
  std::size_t end = 0;    // one past the last body line
  std::optional<TomlKeyPath> path;
};

std::vector<Section> split_sections(const std::vector<TomlLine>& lines) {
  std::vector<Section> out{{0, 0, std::nullopt}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<TomlKeyPath> path;
    if (!lines[i].in_string) path = foundation::parse_toml_table_header(lines[i].text);
    if (path) {
      out.back().end = i;
      out.push_back({i, i, std::move(path)});
    }
  }
  out.back().end = lines.size();
  return out;
}

bool is_server_path(const TomlKeyPath& path) {
  return path.size() >= 2 && path[0] == kCodexServersKey;
}

std::string body_text(const std::vector<TomlLine>& lines, const Section& s) {
  std::string out;
  for (std::size_t i = s.path ? s.begin + 1 : s.begin; i < s.end; ++i) {
    out += lines[i].text;
    out += '\n';
  }
  return out;
}

bool is_blank(std::string_view line) { return foundation::trim(line).empty(); }

bool is_comment_text(std::string_view line) { return foundation::trim(line).rfind('#', 0) == 0; }

bool is_comment(const TomlLine& line) { return !line.in_string && is_comment_text(line.text); }

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void merge_members(Json& table, const Json& members) {
  if (!table.is_object()) table = Json::object();
  if (!members.is_object()) return;
  for (auto it = members.begin(); it != members.end(); ++it) table[it.key()] = it.value();
}

Json strings_of(const Json& values) {
  Json out = values.is_array() ? Json::array() : Json::object();
  for (auto it = values.begin(); it != values.end(); ++it) {
    Json item = it->is_string() ? *it : Json(it->dump());
    if (values.is_array()) {
      out.push_back(std::move(item));
    } else {
      out[it.key()] = std::move(item);
    }
  }
  return out;
}

// The number of lines a managed key's assignment takes when line `i` begins
// one (command, args, url, env, dotted keys below them included); 0 for any
// other line.
std::size_t managed_line_count(const std::vector<TomlLine>& lines, std::size_t i, std::size_t end) {
  static const char* kManaged[] = {"command",
                                   "args",
                                   "url",
                                   "env",
                                   "cwd",
                                   "http_headers",
                                   "env_http_headers",
                                   "bearer_token_env_var"};
  if (lines[i].in_string || is_comment(lines[i]) || is_blank(lines[i].text)) return 0;
  foundation::TomlCursor head(lines[i].text);
  const auto key = foundation::parse_toml_key_path(head);
  if (!key || std::none_of(std::begin(kManaged), std::end(kManaged),
                           [&](const char* m) { return (*key)[0] == m; }))
    return 0;
  std::string rest;
  for (std::size_t k = i; k < end; ++k) rest += lines[k].text + "\n";
  foundation::TomlCursor c(rest);
  (void)foundation::parse_toml_key_path(c);
  while (c.pos < c.chars.size() && (c.chars[c.pos] == U' ' || c.chars[c.pos] == U'\t')) ++c.pos;
  if (c.pos >= c.chars.size() || c.chars[c.pos] != U'=') return 1;
  ++c.pos;
  if (!foundation::parse_toml_value(c)) return 1;
  const std::size_t feeds = static_cast<std::size_t>(
      std::count(c.chars.begin(), c.chars.begin() + static_cast<std::ptrdiff_t>(c.pos), U'\n'));
  return feeds + 1;
}

// Appends a cut section's trailing comments (those right above the next
// header), which belong to what follows.
void give_back_trailing_comments(const std::vector<TomlLine>& lines, const Section& s,
                                 std::vector<std::string>& kept) {
  if (s.end >= lines.size()) return;
  std::size_t j = s.end;
  while (j > s.begin + 1 && (is_comment(lines[j - 1]) || is_blank(lines[j - 1].text))) --j;
  while (j < s.end && !is_comment(lines[j])) ++j;
  for (; j < s.end; ++j) kept.push_back(lines[j].text);
}

void keep_all(const std::vector<TomlLine>& lines, const Section& s,
              std::vector<std::string>& kept) {
  for (std::size_t i = s.begin; i < s.end; ++i) kept.push_back(lines[i].text);
}

// The section's header and its body without the managed assignments.
void keep_unmanaged(const std::vector<TomlLine>& lines, const Section& s,
                    std::vector<std::string>& kept) {
  kept.push_back(lines[s.begin].text);
  for (std::size_t i = s.begin + 1; i < s.end;) {
    const std::size_t n = managed_line_count(lines, i, s.end);
    if (n == 0) kept.push_back(lines[i++].text);
    i += n;
  }
}

bool is_managed_sub_table(std::string_view key) {
  return key == "env" || key == "http_headers" || key == "env_http_headers";
}

std::string inline_table_line(const char* key, const Json& object) {
  std::string line = std::string(key) + " = { ";
  const auto entries = foundation::toml_env_entries(object);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) line += ", ";
    line += entries[i];
  }
  return line + " }";
}

void insert_section(std::vector<std::string>& kept, std::size_t at,
                    std::vector<std::string> section) {
  if (at < kept.size() && !is_blank(kept[at])) section.emplace_back();
  if (at > 0 && !is_blank(kept[at - 1])) section.insert(section.begin(), std::string());
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), section.begin(), section.end());
}

void append_section(std::vector<std::string>& kept, const std::vector<std::string>& section) {
  if (std::all_of(kept.begin(), kept.end(), [](const std::string& l) { return is_blank(l); })) {
    kept.clear();
  } else if (!is_blank(kept.back())) {
    kept.emplace_back();
  }
  kept.insert(kept.end(), section.begin(), section.end());
}

// The table as the other tools' entries read it: `command`, `cwd` and `url`
// when text, `args` when an array and `env` when a non-empty object (items
// and values as strings); with a `url`, `type` "http" and `headers` made of
// `http_headers`, `env_http_headers` (as "${NAME}") and `bearer_token_env_var`
// (as "Authorization: Bearer ${NAME}"); nothing else.
Json codex_mcp_table_to_config(const Json& table) {
  Json out = Json::object();
  if (!table.is_object()) return out;
  const auto text_member = [&](const char* key) -> const Json* {
    const auto it = table.find(key);
    return it != table.end() && it->is_string() ? &*it : nullptr;
  };
  const auto object_member = [&](const char* key) -> const Json* {
    const auto it = table.find(key);
    return it != table.end() && it->is_object() && !it->empty() ? &*it : nullptr;
  };
  if (const Json* command = text_member("command")) out["command"] = *command;
  if (auto it = table.find("args"); it != table.end() && it->is_array())
    out["args"] = strings_of(*it);
  if (const Json* env = object_member("env")) out["env"] = strings_of(*env);
  if (const Json* cwd = text_member("cwd")) out["cwd"] = *cwd;
  const Json* url = text_member("url");
  if (!url) return out;
  // A url is streamable HTTP to Codex; its headers as the `${NAME}` headers
  // the other tools expand.
  out["type"] = "http";
  out["url"] = *url;
  Json headers = Json::object();
  if (const Json* plain = object_member("http_headers")) headers = strings_of(*plain);
  if (const Json* from_env = object_member("env_http_headers"))
    for (auto it = from_env->begin(); it != from_env->end(); ++it)
      headers[it.key()] = "${" + (it->is_string() ? it->get<std::string>() : it->dump()) + "}";
  if (const Json* bearer = text_member("bearer_token_env_var"))
    headers["Authorization"] = "Bearer ${" + bearer->get<std::string>() + "}";
  if (!headers.empty()) out["headers"] = std::move(headers);
  return out;
}

// Drops blank lines at the start and the end and all but the first of each
// run; joins with line feeds and ends with one (the empty text for no lines).
std::string join_toml_lines(const std::vector<std::string>& lines) {
  std::vector<const std::string*> kept;
  bool previous_blank = true;  // leading blank lines go
  for (const auto& line : lines) {
    const bool blank = is_blank(line);
    if (!(blank && previous_blank)) kept.push_back(&line);
    previous_blank = blank;
  }
  while (!kept.empty() && is_blank(*kept.back())) kept.pop_back();
  std::string out;
  for (const auto* line : kept) {
    out += *line;
    out += '\n';
  }
  return out;
}

}  // namespace

CodexServers parse_codex_mcp_servers(std::string_view text) {
  const auto lines = foundation::scan_toml_lines(text);
  std::vector<std::string> order;
  Json tables = Json::object();
  CodexServers out;
  const auto take = [&](const std::string& name) -> Json& {
    if (!contains(order, name)) {
      order.push_back(name);
      tables[name] = Json::object();
    }
    return tables[name];
  };
  // Members of an `mcp_servers` object written as keys of another table.
  const auto take_inline = [&](const Json& servers) {
    if (!servers.is_object()) return;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
      merge_members(take(it.key()), it.value());
      if (!contains(out.inline_names, it.key())) out.inline_names.push_back(it.key());
    }
  };
  for (const auto& s : split_sections(lines)) {
    const Json body = foundation::parse_toml_key_values(body_text(lines, s));
    if (!s.path) {
      if (auto it = body.find(kCodexServersKey); it != body.end()) take_inline(*it);
      continue;
    }
    const TomlKeyPath& path = *s.path;
    if (path.size() == 1 && path[0] == kCodexServersKey) {
      take_inline(body);
      continue;
    }
    if (!is_server_path(path)) continue;
    Json& table = take(path[1]);
    if (path.size() == 2) {
      merge_members(table, body);
    } else {
      foundation::set_json_path_value(table, TomlKeyPath(path.begin() + 2, path.end()), body);
    }
  }
  // A file Codex can read is read as Codex reads it, by the TOML parser; the
  // lines above only give the names their order (and find inline forms).
  if (auto doc = foundation::parse_toml_document_json(text)) {
    const auto servers = doc->find(kCodexServersKey);
    tables = Json::object();
    if (servers != doc->end() && servers->is_object()) {
      for (auto it = servers->begin(); it != servers->end(); ++it)
        if (!contains(order, it.key())) order.push_back(it.key());
      tables = *servers;
    }
    std::erase_if(order, [&](const std::string& name) { return !tables.contains(name); });
  }
  for (const auto& name : order)
    out.servers.emplace_back(name, codex_mcp_table_to_config(tables[name]));
  return out;
}

CodexServers read_codex_mcp_servers() {
  auto text = foundation::read_text_file(codex::codex_config_path());
  if (!text) return {};
  return parse_codex_mcp_servers(foundation::BomText(*text).text);
}

std::vector<std::string> codex_mcp_section_lines(std::string_view name, const Json& config) {
  std::vector<std::string> out{"[mcp_servers." + foundation::toml_key(name) + "]"};
  if (!config.is_object()) return out;
  const auto text_line = [&](const char* key) {
    if (auto it = config.find(key); it != config.end() && it->is_string())
      out.push_back(std::string(key) + " = " + foundation::toml_quote(it->get<std::string>()));
  };
  const auto table_line = [&](const char* key) {
    if (auto it = config.find(key); it != config.end() && it->is_object() && !it->empty())
      out.push_back(inline_table_line(key, *it));
  };
  text_line("command");
  if (auto it = config.find("args"); it != config.end() && it->is_array()) {
    std::string line = "args = [";
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (i) line += ", ";
      line += foundation::toml_array_item((*it)[i]);
    }
    out.push_back(line + "]");
  }
  text_line("url");
  table_line("env");
  text_line("cwd");
  text_line("bearer_token_env_var");
  table_line("http_headers");
  table_line("env_http_headers");
  return out;
}

Result<std::string> edit_codex_mcp_text(std::string_view old_text, std::string_view name,
                                        const Json* config) {
  if (contains(parse_codex_mcp_servers(old_text).inline_names, name))
    return Err(kInlineServerError);
  const auto lines = foundation::scan_toml_lines(old_text);
  const auto sections = split_sections(lines);
  const auto is_ours = [&](const Section& s) {
    return s.path && is_server_path(*s.path) && (*s.path)[1] == name;
  };
  const auto is_main = [&](const Section& s) { return is_ours(s) && s.path->size() == 2; };
  const bool has_main = std::any_of(sections.begin(), sections.end(), is_main);
  const bool in_place = config != nullptr && has_main;

  std::vector<std::string> kept;
  std::optional<std::size_t> insert_at;
  bool placed = false;
  for (const auto& s : sections) {
    if (!is_ours(s)) {
      keep_all(lines, s, kept);
      continue;
    }
    if (!insert_at) insert_at = kept.size();
    if (in_place && is_main(s)) {
      // One blank line on each side, as a new table gets; a comment right
      // above the header stays attached to it.
      const bool first = !placed;
      if (first && !kept.empty() && !is_blank(kept.back()) && !is_comment_text(kept.back()))
        kept.emplace_back();
      const std::size_t header_at = kept.size();
      keep_unmanaged(lines, s, kept);
      if (first) {
        const auto section = codex_mcp_section_lines(name, *config);
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(header_at) + 1, section.begin() + 1,
                    section.end());
        placed = true;
        if (s.end < lines.size() && !is_blank(kept.back()) && !is_comment_text(kept.back()))
          kept.emplace_back();
      }
      continue;
    }
    // Sub-tables other than those the writer puts inline keep their place
    // when the table is edited.
    if (in_place && !is_managed_sub_table((*s.path)[2])) {
      keep_all(lines, s, kept);
      continue;
    }
    give_back_trailing_comments(lines, s, kept);
  }
  if (!insert_at) {
    if (config == nullptr) return std::string(old_text);
    append_section(kept, codex_mcp_section_lines(name, *config));
  } else if (config != nullptr && !in_place) {
    insert_section(kept, *insert_at, codex_mcp_section_lines(name, *config));
  }
  // A file whose lines end with CR LF keeps them.
  std::string text = join_toml_lines(kept);
  return foundation::uses_crlf(old_text) ? foundation::with_crlf(text) : text;
}

Result<bool> write_codex_mcp_server(std::string_view name, const Json* config) {
  std::lock_guard lock(codex::codex_config_lock());
  const fs::path path = codex::codex_config_path();
  // Codex may write the file too: the edit is made on what it holds at the
  // write. It holds servers' tokens, so a new file is private.
  bool wrote = false;
  Status merged = foundation::merge_into_file(
      path,
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        wrote = false;
        const bool exists = read.bytes || read.error;
        if (!exists && config == nullptr) return std::optional<std::string>();
        std::string old_text;
        if (exists) {
          std::optional<std::string> problem = read.error;
          if (!problem && !foundation::is_valid_utf8(*read.bytes))
            problem = "stream did not contain valid UTF-8";
          if (problem) {
            if (config == nullptr) return std::optional<std::string>();
            return Err("读取 codex config.toml 失败: " + *problem);
          }
          old_text = *read.bytes;
          // The line editor would report success on a file Codex cannot read.
          if (Status parsed = foundation::check_toml_document(old_text); !parsed)
            return Err("解析配置 " + foundation::path_text(path) +
                       " 失败，未保存: " + parsed.error());
        }
        const foundation::BomText file(old_text);
        auto edited = edit_codex_mcp_text(file.text, name, config);
        if (!edited) return std::move(edited).take_error();
        std::string new_text = file.bytes_of(std::move(edited).value());
        if (exists && new_text == old_text) return std::optional<std::string>();
        if (auto made = foundation::create_folders(path.parent_path()); !made)
          return std::move(made).take_error();
        wrote = true;
        return std::optional<std::string>(std::move(new_text));
      },
      foundation::Secrecy::kSecret);
  if (!merged) return std::move(merged).take_error();
  return wrote;
}

}  // namespace lumenhold::mcp
