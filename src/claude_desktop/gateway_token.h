// The token Claude Desktop presents to the gateway: "lhd-" and a lower-case
// UUID v4, kept encrypted in `claude_desktop_gateway.json` of the data
// directory. Made once, when no file is there, then reused.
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
// token stored in the clear is written back encrypted. Errors:
// "读取 {path} 失败: {cause}" (the path cannot be looked at),
// "创建配置目录失败: {cause}", "读取 Gateway Token 失败: {cause}",
// "解析 Gateway Token 配置失败（未覆盖原文件）: {cause}", the undecryptable-key
// message, "已保存的 Claude Desktop Gateway Token 格式无效", the write's text.
// An existing file is left as it is on every error.
Result<GatewayToken> load_or_create_gateway_token();

}  // namespace lumenhold::claude_desktop
