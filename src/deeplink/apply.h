// The confirmed import: what the page sends back from the dialog is checked
// again, then one MCP server or one profile is added, or a same-name profile
// overwritten with a claimed confirmation. Never a switch.
#pragma once

#include <optional>
#include <string>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::deeplink {

struct ImportRequest {
  std::string kind;
  std::string app;
  foundation::OrderedJson data;
  std::optional<std::string> source;
  std::optional<std::string> conflict_action;
  std::optional<std::string> conflict_token;
};

// The success sentence, or the error text.
Result<std::string> apply_deep_link_import(const ImportRequest& request);

}  // namespace lumenhold::deeplink
