// Claude Desktop's MCP servers: the `mcpServers` object of its main
// `claude_desktop_config.json` (the file of config_files.h, under the same
// lock). Every other key of the file is written back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_desktop {

// The program's name on PATH and of its desktop entry.
inline constexpr std::string_view kClaudeDesktopProgram = "claude-desktop";

// Claude Desktop itself, not a folder a sync of ours made: a package in the
// roaming folder, the program on PATH or its desktop entry
// ("claude-desktop.desktop" in $XDG_DATA_HOME or $XDG_DATA_DIRS
// "applications"), or a file of its own in its Claude folder (anything but
// claude_desktop_config.json and that file's temporary copies).
bool claude_desktop_installed();

// {"configPath","installed","servers"}; a missing, unreadable or damaged file
// (or an `mcpServers` that is no object) gives no servers. Never fails.
foundation::Json get_claude_desktop_mcp();

// Sets `mcpServers` › trimmed name to `config` (an `mcpServers` that is no
// object is replaced); the name and config pass foundation/mcp_entry.h first.
// Errors: the entry checks', "读取 Claude Desktop 配置失败: {}",
// "解析 Claude Desktop 配置失败（不覆盖损坏文件）: {}", "Claude Desktop 配置顶层不是
// JSON 对象", "创建 Claude Desktop 配置目录失败: {}", "序列化 Claude Desktop 配置失败: {}"
// and the write's.
Status set_claude_desktop_mcp_server(std::string_view name, const foundation::Json& config);

// Removes the trimmed name. A missing, unreadable or damaged file, or no such
// entry, succeeds writing nothing. Errors: "服务器名称不能为空", the write's.
Status remove_claude_desktop_mcp_server(std::string_view name);

}  // namespace lumenhold::claude_desktop
