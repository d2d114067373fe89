// What one MCP server entry may be, for every file such an entry is written
// into (Claude Code's ~/.claude.json, Codex's config.toml, the Gemini CLI's
// settings.json, Claude Desktop's file): checked before any of them is
// touched. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::foundation {

inline constexpr const char* kEmptyMcpNameError = "服务器名称不能为空";
inline constexpr std::size_t kMaxMcpNameChars = 128;
// The whole entry as compact JSON.
inline constexpr std::size_t kMaxMcpConfigBytes = 64 * 1024;

// A server name: not empty, at most 128 characters, no control character,
// no "/" or "\", not "." or "..". Errors: kEmptyMcpNameError,
// "服务器名称不能超过 128 个字符", "服务器名称不能包含换行或控制字符",
// "服务器名称不能包含 / 或 \", "服务器名称不能是 . 或 ..".
Status check_mcp_server_name(std::string_view name);

// An entry the tools accept: an object with a `command` (text, not blank)
// or a `url` (an http or https address); `type` one of "stdio", "sse",
// "http", "streamable-http"; `args` a list and `env`, `headers` objects of
// texts, numbers or booleans. Other members pass as they are. Errors:
// "MCP 配置必须是 JSON 对象", "MCP 配置过大（超过 65536 字节）",
// "MCP 配置必须包含 command 或 url", "MCP 配置的 {member} …" (which rule).
Status check_mcp_server_config(const Json& config);

}  // namespace lumenhold::foundation
