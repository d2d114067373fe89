// What one MCP server entry may be, for every file such an entry is written
// into (Claude Code's ~/.claude.json, Codex's config.toml, the Gemini CLI's
// settings.json, Claude Desktop's file): checked before any of them is
// touched, then put into the form each tool reads. Pure functions, any
// thread.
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

// A server name: not blank, at most 128 characters, no control character,
// no "/" or "\", not "." or "..". Errors: kEmptyMcpNameError,
// "服务器名称不能超过 128 个字符", "服务器名称不能包含换行或控制字符",
// "服务器名称不能包含 / 或 \", "服务器名称不能是 . 或 ..".
Status check_mcp_server_name(std::string_view name);

// An entry some tool can take, in any tool's form: an object with a
// `command` (text, not blank) or a URL (`url`, or the Gemini CLI's
// `httpUrl`: an http or https address, where `${NAME}` or `${NAME:-default}`
// may stand for a part), not both; `type` one of "stdio", "sse", "http",
// "streamable-http" and fitting the rest; `args` a list and `env`,
// `headers`, Codex's `http_headers` and `env_http_headers` objects of texts,
// numbers or booleans; `cwd` and Codex's `bearer_token_env_var` texts. Other
// members pass (mcp_entry_for keeps those a tool reads). Errors: "MCP 配置必须是 JSON 对象",
// "MCP 配置过大（超过 65536 字节）", "MCP 配置必须包含 command 或 url",
// "MCP 配置不能同时包含 command 和 url", "MCP 配置的 {member} …" (which rule).
Status check_mcp_server_config(const Json& config);

// The tools whose files hold MCP entries.
enum class McpTool { kClaudeCode, kCodex, kGemini, kClaudeDesktop };

// An entry that passed check_mcp_server_config in the form `tool` reads:
// numbers and booleans in `args`, `env` and headers as texts, and
// - Claude Code: what the entry holds but the other tools' own members
//   (Claude Desktop's `disabled` and `autoApprove`, the Gemini CLI's and
//   Codex's); a remote server as `type` ("http" or "sse"), `url`,
//   `headers`; no `cwd`, which it does not honour;
// - Claude Desktop: the same, without Claude Code's `headersHelper` and
//   `oauth` but with its own `disabled` and `autoApprove`;
// - the Gemini CLI: the members of its settings schema (`cwd`, `timeout`,
//   `trust`, `description`, `includeTools`, `excludeTools`, `oauth`, …);
//   streamable HTTP as `httpUrl`, SSE as `url` with `type` "sse", with
//   `headers`;
// - Codex: only what its table holds (`command`, `args`, `env`, `cwd`; or
//   `url` with `http_headers`, `env_http_headers` for a header that is one
//   `${NAME}` and `bearer_token_env_var` for "Authorization: Bearer
//   ${NAME}").
// Headers written in Codex's form become `${NAME}` headers for the others.
// Errors, naming the member the tool cannot take: "{Claude Code|Claude
// Desktop} 不支持 MCP 配置的 cwd（工作目录），请在 command 和 args 中使用绝对路径",
// "Codex 不支持 SSE 传输的
// MCP 服务器（type: sse）", "Codex 不会展开 url 中的 ${…}，请填写完整地址",
// "Codex 只能从环境变量读取整个请求头：headers 中 {name} 的值须为 ${NAME} 或
// Bearer ${NAME}".
Result<Json> mcp_entry_for(McpTool tool, const Json& config);

}  // namespace lumenhold::foundation
