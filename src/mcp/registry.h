// The MCP server registry: one list of servers across Claude Code
// (`mcpServers` of ~/.claude.json), Codex (`[mcp_servers.*]` of config.toml)
// and the Gemini CLI (`mcpServers` of ~/.gemini/settings.json). The tools'
// files are the store; every call reads them afresh. Each file is changed
// under its writers' lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "foundation/mcp_entry.h"
#include "platform/result.h"

namespace lumenhold::mcp {

inline constexpr const char* kEmptyNameError = foundation::kEmptyMcpNameError;

// The `mcpServers` object of a JSON file; empty when the file is missing,
// unreadable, damaged or holds no such object.
foundation::Json read_json_mcp_servers(const std::filesystem::path& path);

// Sets (`config` given) or removes (nullptr) `mcpServers` › name. Other
// members stay; the file comes back pretty-printed with sorted keys. A
// removal that finds nothing writes nothing; true when it wrote. Errors:
// read_json_file's (the file is left as it was), write_json_file's. The
// caller holds the file's lock.
Result<bool> set_json_mcp_server(const std::filesystem::path& path, std::string_view name,
                                 const foundation::Json* config);

// {"servers": [{"apps": {claude, codex, gemini}, "config", "name"}]}: Claude
// Code's names in key order, then Codex's new ones in file order, then the
// Gemini CLI's new ones in key order; the config from the first of them.
foundation::Json get_unified_mcp_servers();

// The trimmed name set where `apps` holds true (claude, codex, gemini) and
// removed elsewhere, in that order; the first error stops it (earlier tools
// stay written). When any app is on, the name and config pass
// foundation/mcp_entry.h first, before any file is touched. Errors:
// kEmptyNameError, the entry checks', the stores' texts as
// foundation::partial_write_error gives them (the failed file, the files
// written before it).
Status save_unified_mcp_server(std::string_view name, const foundation::Json& config,
                               const foundation::Json& apps);
Status delete_unified_mcp_server(std::string_view name);

// A deep link's server added to the list: `wanted` made unique among the
// stored names, saved for the tools `apps` holds true (absent: all three).
// The sentence "已添加 MCP 服务器「{name}」（Claude、Codex、Gemini）" naming those
// tools. Errors: "未启用任何应用，未导入 MCP 服务器", the save's.
Result<std::string> add_mcp_server_from_link(const std::string& wanted,
                                             const foundation::Json& config,
                                             const std::optional<foundation::Json>& apps);

// Claude Code's file alone; the save checks the name (untrimmed) and config
// as the unified save does.
Result<foundation::Json> get_mcp_servers_list();
Status save_mcp_server(std::string_view name, const foundation::Json& config);
Status delete_mcp_server_entry(std::string_view name);

}  // namespace lumenhold::mcp
