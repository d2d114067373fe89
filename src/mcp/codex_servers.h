// Codex's MCP servers: the `[mcp_servers.<name>]` tables of its config.toml,
// read through the foundation TOML reader and edited line by line, so every
// other table, key and comment of the file stays as the user wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::mcp {

inline constexpr const char* kInlineServerError =
    "config.toml 中已用内联或点号形式定义了同名 MCP 服务器，请手动修改";

struct CodexServers {
  // Name and reduced definition, in the order the names first appear.
  std::vector<std::pair<std::string, foundation::Json>> servers;
  // Names defined inline or by dotted keys (`[mcp_servers]` › `x = {...}`,
  // `mcp_servers.x.command = ...`), which the line editor cannot rewrite.
  std::vector<std::string> inline_names;
};

// The servers of a config.toml text, in the order their names first appear;
// their values as the TOML parser reads them (the lenient line reader only
// for a text that is no TOML).
CodexServers parse_codex_mcp_servers(std::string_view text);
// Of the file; missing, unreadable or not UTF-8: none.
CodexServers read_codex_mcp_servers();

// The table lines of an entry in Codex's form (mcp_entry_for): header,
// command, args, url, env, cwd, bearer_token_env_var, http_headers,
// env_http_headers.
std::vector<std::string> codex_mcp_section_lines(std::string_view name,
                                                 const foundation::Json& config);

// The new text of the file after setting (`config` given) or removing
// (nullptr) the server; the old text when nothing changes. A table of the
// server that exists keeps its other keys and sub-tables: only the command,
// args, url, env, cwd and header lines and their sub-tables are replaced. Error:
// kInlineServerError. CR LF line ends stay so.
Result<std::string> edit_codex_mcp_text(std::string_view old_text, std::string_view name,
                                        const foundation::Json* config);

// Reads, edits and writes config.toml under codex_config_lock(); writes only
// when the text changes (true then). A leading byte-order mark stays.
// Errors: "读取 codex config.toml 失败: {}", the folder creation's OS text,
// kInlineServerError, write_file_atomic's.
Result<bool> write_codex_mcp_server(std::string_view name, const foundation::Json* config);

}  // namespace lumenhold::mcp
