/*
 * Runs the mobile remote, thread binding and channel commands against the services lent through
 * the context. A command that needs a service checks for it first and returns a fixed error
 * without it. The body then does its work and yields a toolbox snapshot, which as_probed_snapshot
 * completes with the smart-control status. Since the body is evaluated as an argument, that status
 * is asked for after the body has finished.
 */
#include "commands/mobile_commands.h"

#include "channels/qq/qq_gateway.h"
#include "channels/wechat/wechat_qr.h"
#include "codex_toolbox/snapshot.h"
#include "commands/app_services.h"
#include "commands/body_helpers.h"
#include "commands/internal/toolbox_snapshot.h"
#include "mobile/remote.h"

namespace lumenhold::commands {

CommandResult bind_codex_thread(CommandContext& ctx, const BindThreadArgs& args) {
  // Checked before the dereference below; without a bridge nothing is bound and the call is
  // rejected.
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(
      ctx, mobile::bind_codex_thread_body(*ctx.services.mobile, args.channel, args.thread_id,
                                          args.sync_enabled, args.note));
}

CommandResult unbind_codex_thread(CommandContext& ctx, const ChannelArgs& args) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(
      ctx, mobile::unbind_codex_thread_body(*ctx.services.mobile, args.channel));
}

CommandResult configure_mobile_channel(CommandContext& ctx, const ChannelConfigArgs& args) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  // The whole argument view goes to the body, so a member added to ChannelConfigArgs reaches it
  // without a change here.
  return internal::as_probed_snapshot(
      ctx, mobile::configure_mobile_channel_body(*ctx.services.mobile, args));
}

CommandResult clear_mobile_channel_binding(CommandContext& ctx, const ChannelArgs& args) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(
      ctx, mobile::clear_mobile_channel_binding_body(*ctx.services.mobile, args.channel));
}

// The arguments are accepted but not read. Both services are required, and if both are absent the
// bridge's error is the one returned.
CommandResult start_mobile_remote(CommandContext& ctx, const StartRemoteArgs&) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  if (!ctx.services.smart_control) return Err(kNoSmartControl);
  return internal::as_probed_snapshot(
      ctx, mobile::start_mobile_remote_body(*ctx.services.mobile, *ctx.services.smart_control));
}

CommandResult stop_mobile_remote(CommandContext& ctx) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  // The body needs smart control itself, so it is mandatory here, while as_probed_snapshot alone
  // can do without it.
  if (!ctx.services.smart_control) return Err(kNoSmartControl);
  return internal::as_probed_snapshot(
      ctx, mobile::stop_mobile_remote_body(*ctx.services.mobile, *ctx.services.smart_control));
}

CommandResult start_wechat_qr_binding(CommandContext& ctx) {
  // Starting needs no bridge, so this works where poll_wechat_qr_binding would answer
  // kNoMobileBridge.
  return internal::as_probed_snapshot(ctx, channels::start_wechat_qr_binding());
}

CommandResult poll_wechat_qr_binding(CommandContext& ctx, const VerifyCodeArgs& args) {
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(
      ctx, channels::poll_wechat_qr_binding_body(*ctx.services.mobile, args.verify_code));
}

CommandResult start_qq_qr_binding(CommandContext& ctx) {
  // Unlike the WeChat start, this one hands the bridge to the channel and so has to check for it.
  if (!ctx.services.mobile) return Err(kNoMobileBridge);
  return internal::as_probed_snapshot(ctx, channels::start_qq_qr_binding(*ctx.services.mobile));
}

CommandResult cancel_qq_qr_binding(CommandContext& ctx) {
  // Cancelling does not touch the bridge, so it is not refused when there is none.
  return internal::as_probed_snapshot(ctx, channels::cancel_qq_qr_binding());
}

}  // namespace lumenhold::commands
