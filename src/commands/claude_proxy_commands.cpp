/*
 * Answers the page's proxy commands by forwarding each one to the proxy held in ctx.services.
 * Every adapter tests that pointer first and returns kNoClaudeProxy when it is null, so the
 * dereference after it always has an object. Queries return JSON, while resets return null.
 */
#include "commands/claude_proxy_commands.h"

#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/health.h"
#include "commands/app_services.h"

namespace lumenhold::commands {

// The claude_proxy:: qualifier in the body matters: the bare name is this adapter, not the proxy's
// own function.
CommandResult claude_proxy_health(CommandContext& ctx) {
  // The proxy's health is dumped to text and parsed again because the result must be an
  // OrderedJson, which keeps members in the order they are read.
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  // The health object is built with its members in ascending order already.
  return foundation::parse_ordered_json(
      claude_proxy::claude_proxy_health(*ctx.services.proxy).dump());
}

CommandResult claude_proxy_reset_breaker(CommandContext& ctx) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  claude_proxy::claude_proxy_reset_breaker(*ctx.services.proxy);
  // A default-built OrderedJson is JSON null, so the page sees a success with no data, distinct
  // from the error above.
  return foundation::OrderedJson();
}

CommandResult get_claude_proxy_status(CommandContext& ctx) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  // No dump and parse here: the proxy's status already converts to a CommandResult.
  return claude_proxy::get_claude_proxy_status(*ctx.services.proxy);
}

CommandResult get_claude_desktop_gateway_health(CommandContext& ctx) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  // Members in ascending order, like the proxy's health.
  return foundation::parse_ordered_json(
      claude_proxy::get_claude_desktop_gateway_health(*ctx.services.proxy).dump());
}

// Resets through the desktop gateway's own function, separate from claude_proxy_reset_breaker,
// though both act on the same proxy object.
CommandResult claude_desktop_gateway_reset_breaker(CommandContext& ctx) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  claude_proxy::claude_desktop_gateway_reset_breaker(*ctx.services.proxy);
  return foundation::OrderedJson();
}

}  // namespace lumenhold::commands
