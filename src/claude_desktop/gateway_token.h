// The token Claude Desktop presents to the gateway: "lhd-" and a lower-case
// UUID v4, kept encrypted in `claude_desktop_gateway.json` of the data
// directory. Made when no usable file is there, then reused.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::claude_desktop {

inline constexpr const char* kGatewayTokenFileName = "claude_desktop_gateway.json";
inline constexpr const char* kGatewayTokenLabel = "Claude Desktop Gateway Token";

// "lhd-" followed by a lower-case UUID v4 (40 characters), nothing else.
bool is_usable_gateway_token(std::string_view token);

struct GatewayToken {
  std::string token;  // plain
  bool created = false;
};

// The stored token, or a new one written when no file exists. A usable
// token stored in the clear is written back encrypted. A file that holds no
// usable token (unreadable, not the document, a token that cannot be
// decrypted here or is not one) is the program's own to replace: it is moved
// aside ("claude_desktop_gateway.json.unreadable-<stamp>"), a new token is
// made, and the Claude Desktop page is told once. Errors: "读取 {path} 失败:
// {cause}" (the path cannot be looked at), the move's "保留无法读取的文件
// {path} 失败: {cause}", "创建配置目录失败: {cause}", the write's text.
Result<GatewayToken> load_or_create_gateway_token();

}  // namespace lumenhold::claude_desktop
