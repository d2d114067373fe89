/*
 * Hands the confirmed import to the deep-link layer with the context's tools and the MCP
 * registry's add function, then wraps the result in JSON or passes the error on.
 */
#include "commands/deeplink_commands.h"

#include "mcp/registry.h"

namespace lumenhold::commands {

CommandResult apply_deep_link_import(CommandContext& ctx, const deeplink::ImportRequest& args) {
  auto sentence = deeplink::apply_deep_link_import(args, ctx.tools, mcp::add_mcp_server_from_link);
  if (!sentence) return std::move(sentence).take_error();
  return foundation::OrderedJson(*sentence);
}

}  // namespace lumenhold::commands
