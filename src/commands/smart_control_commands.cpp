/*
 * Reaches the smart-control service through the context to start it, read its debug view or submit
 * an approval. The service may be absent, so each command tests the pointer before using it and
 * answers kNoSmartControl otherwise.
 */
#include "commands/smart_control_commands.h"

#include "commands/app_services.h"
#include "commands/body_helpers.h"
#include "smart_control/smart_control.h"

namespace lumenhold::commands {

CommandResult start_smart_control(CommandContext& ctx) {
  if (!ctx.services.smart_control) return Err(kNoSmartControl);
  return codex_toolbox::to_json(ctx.services.smart_control->start());
}

CommandResult get_smart_control_debug(CommandContext& ctx) {
  if (!ctx.services.smart_control) return Err(kNoSmartControl);
  return ctx.services.smart_control->channel().debug_view();
}

CommandResult submit_smart_control_approval(CommandContext& ctx, const ApprovalArgs& args) {
  if (!ctx.services.smart_control) return Err(kNoSmartControl);
  // The decision is passed on as received; the channel's status becomes the answer.
  return as_null(
      ctx.services.smart_control->channel().submit_approval(args.request_id, args.decision));
}

}  // namespace lumenhold::commands
