// Reading one "lumenhold://" link into the import preview the page confirms.
// Nothing here reads or writes a file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/tool.h"

namespace lumenhold::deeplink {

// Links longer than this are refused unread.
inline constexpr std::size_t kMaxLinkBytes = 64 * 1024;

struct DeepLinkConflict {
  std::string existing_name;
  std::string suggested_name;
  std::string confirmation_token;
};

struct DeepLinkImportPayload {
  std::string kind;  // "profile" or "mcp"
  std::string app;   // "" for MCP links
  foundation::OrderedJson data;
  std::string source;  // "legacy" or "ferro_link_v1"
  std::optional<DeepLinkConflict> conflict;
};

inline constexpr std::string_view kSourceLegacy = "legacy";
inline constexpr std::string_view kSourceV1 = "ferro_link_v1";

// kind, app, data, source, then conflict only when there is one.
foundation::OrderedJson preview_to_json(const DeepLinkImportPayload& payload);

// One of "lumenhold://v1/import", "lumenhold://import/profile",
// "lumenhold://import/mcp", "lumenhold://[unsupported]", "[invalid deep link]":
// the only way a link appears in the log.
std::string deep_link_log_form(std::string_view link);

// The preview without conflict, or the error text the page shows. A profile
// link's app must be one of `tools` that takes its form.
Result<DeepLinkImportPayload> parse_deep_link(std::string_view link,
                                              std::span<const profiles::ToolDescriptor> tools);

}  // namespace lumenhold::deeplink
