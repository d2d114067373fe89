// Adapters of the local proxy's status, health and breaker-reset commands.
#pragma once

#include "commands/app_handle.h"

namespace lumenhold::commands {

CommandResult claude_proxy_health(CommandContext& ctx);
CommandResult claude_proxy_reset_breaker(CommandContext& ctx);
CommandResult get_claude_proxy_status(CommandContext& ctx);
CommandResult get_claude_desktop_gateway_health(CommandContext& ctx);
CommandResult claude_desktop_gateway_reset_breaker(CommandContext& ctx);

}  // namespace lumenhold::commands
