// Adapters of the Claude Desktop profile commands.
#pragma once

#include "claude_desktop/profile.h"
#include "claude_desktop/switch.h"
#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::claude_proxy {
class ProxyServer;
}  // namespace lumenhold::claude_proxy

namespace lumenhold::commands {

struct DesktopInputArgs {
  claude_desktop::ClaudeDesktopProfileInput input;
};
struct DesktopMcpArgs {
  std::string name;
  foundation::OrderedJson config;
};
struct LocalizationArgs {
  std::string action;
};

// The gateway inside `proxy`, as the Claude Desktop switch, restore and
// status use it (the shell hands one to the tool's descriptor too); a
// prepared gateway starts `proxy`, which must outlive the control.
claude_desktop::GatewayControl claude_desktop_gateway_control(claude_proxy::ProxyServer& proxy);

CommandResult add_claude_desktop_profile(CommandContext& ctx, const DesktopInputArgs& args);
CommandResult delete_claude_desktop_profile(CommandContext& ctx, const IdArgs& args);
CommandResult get_claude_desktop_profiles(CommandContext& ctx);
CommandResult import_claude_profiles_to_desktop(CommandContext& ctx);
CommandResult reorder_claude_desktop_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult switch_claude_desktop_profile(CommandContext& ctx, const IdArgs& args);
CommandResult sync_claude_desktop_profile(CommandContext& ctx);
CommandResult get_claude_desktop_provider_status(CommandContext& ctx);
CommandResult get_claude_desktop_mcp(CommandContext& ctx);
CommandResult set_claude_desktop_mcp_server(CommandContext& ctx, const DesktopMcpArgs& args);
CommandResult remove_claude_desktop_mcp_server(CommandContext& ctx, const NameArgs& args);
CommandResult run_claude_desktop_localization(CommandContext& ctx, const LocalizationArgs& args);
CommandResult update_claude_desktop_profile(CommandContext& ctx, const IdArgs& id,
                                            const DesktopInputArgs& args);

}  // namespace lumenhold::commands
