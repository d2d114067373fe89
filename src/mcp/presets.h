// Ready-made MCP server entries: the built-in catalogue and the repository
// search on the code-hosting service, both as preset records
// {config, desc, descZh, id, name, nameZh[, source, stars, url]}.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::mcp {

// The fourteen presets, in catalogue order; a new list on every call.
foundation::Json get_mcp_presets();

// "mcp+server+" and the words (split at each space, each form-encoded, joined
// by "+"), or "mcp+server+claude" for an empty query.
std::string mcp_search_terms(std::string_view query);

// At most 20 repositories, in the service's order by stars, each run with
// `npx -y <owner/name>`. Blocking. Errors: the client's build text, "GitHub API
// error: {}", "GitHub API returned {status} {reason}", "JSON parse error: {}".
Result<foundation::Json> search_github_mcp(std::string_view query);

}  // namespace lumenhold::mcp
