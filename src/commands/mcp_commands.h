// Adapters of the MCP server registry commands.
#pragma once

#include <string>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

// Shared by both delete commands, which pass the name on as given.
struct McpNameArgs {
  std::string name;
};
// config stays ordered JSON until the adapter converts it, so a conversion error surfaces from the
// command's body.
struct McpServerArgs {
  std::string name;
  foundation::OrderedJson config;
};
// Both JSON members must convert for the save to run; config is tried first, so its error wins if
// both are bad.
struct McpUnifiedArgs {
  std::string name;
  foundation::OrderedJson config;
  foundation::OrderedJson apps;
};
struct McpQueryArgs {
  std::string query;
};

CommandResult delete_mcp_server_entry(CommandContext& ctx, const McpNameArgs& args);
CommandResult delete_unified_mcp_server(CommandContext& ctx, const McpNameArgs& args);
CommandResult get_mcp_presets(CommandContext& ctx);
CommandResult get_mcp_servers_list(CommandContext& ctx);
CommandResult get_unified_mcp_servers(CommandContext& ctx);
// Returns the conversion error if config cannot be converted, otherwise the outcome of the
// library's save.
CommandResult save_mcp_server(CommandContext& ctx, const McpServerArgs& args);
CommandResult save_unified_mcp_server(CommandContext& ctx, const McpUnifiedArgs& args);
CommandResult search_github_mcp(CommandContext& ctx, const McpQueryArgs& args);

}  // namespace lumenhold::commands
