/*
 * Runs the steps of a Lark bot registration on the mobile bridge lent through the context. Each
 * command first makes sure there is a bridge, then passes the body's snapshot to
 * as_probed_snapshot, which fills in the smart-control status or returns the body's error.
 */
#include "commands/lark_commands.h"

#include "channels/lark/lark_registration.h"
#include "codex_toolbox/snapshot.h"
#include "commands/app_services.h"
#include "commands/body_helpers.h"
#include "commands/internal/toolbox_snapshot.h"

namespace lumenhold::commands {

CommandResult start_lark_bot_registration(CommandContext& ctx, const LarkRegistrationArgs& args) {
  // The body takes the dereferenced bridge, so its absence has to be answered here.
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  // create_only stays optional, so the body can tell an unset flag from false.
  return internal::as_probed_snapshot(
      ctx, channels::start_lark_bot_registration_body(*ctx.services.mobile, args.create_only));
}

CommandResult poll_lark_bot_registration(CommandContext& ctx) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(
      ctx, channels::poll_lark_bot_registration_body(*ctx.services.mobile));
}

CommandResult open_lark_bot_launcher(CommandContext& ctx) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(ctx,
                                      channels::open_lark_bot_launcher_body(*ctx.services.mobile));
}

}  // namespace lumenhold::commands
