// The confirmed import: what the page sends back from the dialog is checked
// again, then one MCP server or one profile is added, or a same-name profile
// overwritten with a claimed confirmation. Never a switch. The profile goes
// to the tool of the request's app among those handed in, through its
// descriptor's link import.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/tool.h"

namespace lumenhold::deeplink {

struct ImportRequest {
  std::string kind;
  std::string app;
  foundation::OrderedJson data;
  std::optional<std::string> source;
  std::optional<std::string> conflict_action;
  std::optional<std::string> conflict_token;
};

// Adds an MCP server of a link to the unified list (the commands layer hands
// in mcp::add_mcp_server_from_link): the wanted name, the trimmed config, the
// link's "apps" if it has them; the success sentence or the error text.
using McpAdd =
    std::function<Result<std::string>(const std::string& wanted, const foundation::Json& config,
                                      const std::optional<foundation::Json>& apps)>;

// The success sentence, or the error text.
Result<std::string> apply_deep_link_import(const ImportRequest& request,
                                           std::span<const profiles::ToolDescriptor> tools,
                                           const McpAdd& add_mcp);

}  // namespace lumenhold::deeplink
