/*
 * Translates between the ordered JSON of the commands and the generic JSON that the mcp library
 * works with. Reads go out through from_generic; saves come in through to_generic, which can fail,
 * so a save reaches the library only after its conversions succeed.
 */
#include "commands/mcp_commands.h"

#include "mcp/presets.h"
#include "mcp/registry.h"

namespace lumenhold::commands {

CommandResult delete_mcp_server_entry(CommandContext&, const McpNameArgs& args) {
  return as_null(mcp::delete_mcp_server_entry(args.name));
}

CommandResult delete_unified_mcp_server(CommandContext&, const McpNameArgs& args) {
  return as_null(mcp::delete_unified_mcp_server(args.name));
}

CommandResult get_mcp_presets(CommandContext&) { return from_generic(mcp::get_mcp_presets()); }

CommandResult get_mcp_servers_list(CommandContext&) {
  auto r = mcp::get_mcp_servers_list();
  // The error has to be taken before the value is read, since only a successful result holds a
  // list to convert.
  if (!r) return std::move(r).take_error();
  return from_generic(*r);
}

CommandResult get_unified_mcp_servers(CommandContext&) {
  return from_generic(mcp::get_unified_mcp_servers());
}

CommandResult save_mcp_server(CommandContext&, const McpServerArgs& args) {
  auto config = to_generic(args.config);
  // Returning here means a config that cannot be converted never reaches the registry.
  if (!config) return std::move(config).take_error();
  return as_null(mcp::save_mcp_server(args.name, *config));
}

CommandResult save_unified_mcp_server(CommandContext&, const McpUnifiedArgs& args) {
  auto config = to_generic(args.config);
  if (!config) return std::move(config).take_error();
  // Both values are converted before the single save call, so a bad apps value does not leave the
  // config saved alone.
  auto apps = to_generic(args.apps);
  if (!apps) return std::move(apps).take_error();
  return as_null(mcp::save_unified_mcp_server(args.name, *config, *apps));
}

CommandResult search_github_mcp(CommandContext&, const McpQueryArgs& args) {
  auto r = mcp::search_github_mcp(args.query);
  if (!r) return std::move(r).take_error();
  return from_generic(*r);
}

}  // namespace lumenhold::commands
