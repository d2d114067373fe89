// Whole (non-streamed) replies: OpenAI chat-completions response -> one
// Anthropic message, and the Anthropic error body every proxy error answer
// carries. Pure; the HTTP half that reads the upstream and writes the client
// lives with the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

// Message id used when the upstream gives none.
inline constexpr std::string_view kFallbackMessageId = "msg_lumenhold_proxy";

// The Anthropic message for a parsed chat-completions response (any JSON
// value; unexpected shapes convert to an empty message). A tool call without
// an id, or with an empty one, is named "toolu_proxy_<its place among the
// calls>". Never fails.
Json openai_response_to_anthropic(const Json& response);

// Why a parsed chat-completions reply is no reply, though its status was a
// success: "上游响应不是 JSON 对象", "上游返回了错误" (an `error` member that is
// not null), "上游响应缺少 choices[0].message" (not an object). Nothing for a
// reply.
std::optional<std::string_view> openai_reply_fault(const Json& response);

// Parses a whole upstream body and converts it; the compact JSON text of the
// message, or "上游响应解析失败：<parser's text>", or the fault above followed
// by "：" and the start of the body.
Result<std::string> openai_reply_body_to_anthropic(std::string_view body);

// Why a whole Anthropic reply is no message: "上游响应不是 JSON 对象",
// "上游返回了错误" (an `error` member that is not null, or `type` "error") or
// "上游响应不是消息" (a `type` other than "message", or none and no `content`
// list: `{}`), followed by "：" and the start of the body. Nothing for a
// reply.
std::optional<std::string> anthropic_reply_fault(std::string_view body);

// {"error":{"message":m,"type":t},"type":"error"}, compact.
std::string anthropic_error_body(std::string_view error_type, std::string_view message);

}  // namespace lumenhold::claude_proxy
