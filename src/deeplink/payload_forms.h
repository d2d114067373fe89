// What a "lumenhold://" link carries: the legacy Base64url payload and its
// two shapes, and the v1 provider link's query keys. All pure functions.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/tool.h"

namespace lumenhold::deeplink {

using QueryMap = std::map<std::string, std::string>;

// Decoded JSON nested deeper than this is refused before it is parsed.
inline constexpr std::size_t kMaxPayloadDepth = 64;

// "%XX" decoded ("+" kept), invalid UTF-8 replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);
// A legacy query: split at "&", then at the first "="; the last of a key wins.
QueryMap legacy_query_map(std::string_view query);
// application/x-www-form-urlencoded ("+" is a blank); the last of a key wins.
QueryMap v1_query_map(std::string_view query);

// Base64url, then UTF-8, then one JSON value at most kMaxPayloadDepth deep.
Result<foundation::OrderedJson> decode_base64url_payload(std::string_view value);

Status validate_legacy_profile_payload(const foundation::OrderedJson& value);
Status validate_mcp_payload(const foundation::OrderedJson& value);

// An MCP server entry of a link keeps only these members; anything else
// (trust flags, headers, working folders) would travel unseen by the user.
foundation::OrderedJson trim_mcp_config(const foundation::OrderedJson& config);

// The normalised serialisation of an absolute http(s) URL with a host.
// Error: "endpoint 必须是合法的绝对 HTTP(S) URL".
Result<std::string> validate_endpoint_url(std::string_view text);

// The v1 data object built from a v1 link's query (without "?"); its app
// (lower-cased) must be a tool of `tools` that takes v1 links. Errors: the
// texts of the v1 keys.
Result<foundation::OrderedJson> parse_v1_data(std::string_view query, std::string& app_out,
                                              std::span<const profiles::ToolDescriptor> tools);

}  // namespace lumenhold::deeplink
