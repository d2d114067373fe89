#include "commands/mobile_commands.h"

#include "codex_toolbox/snapshot.h"

namespace lumenhold::commands {

namespace {

CommandResult snapshot_result(Result<codex_toolbox::ToolboxSnapshot> r) {
  if (!r) return std::move(r).take_error();
  return codex_toolbox::to_json(*r);
}

}  // namespace

CommandResult bind_codex_thread(CommandContext&, const BindThreadArgs& args) {
  return snapshot_result(
      mobile::bind_codex_thread_body(args.channel, args.thread_id, args.sync_enabled, args.note));
}

CommandResult unbind_codex_thread(CommandContext&, const ChannelArgs& args) {
  return snapshot_result(mobile::unbind_codex_thread_body(args.channel));
}

CommandResult configure_mobile_channel(CommandContext&, const ChannelConfigArgs& args) {
  return snapshot_result(mobile::configure_mobile_channel_body(args));
}

CommandResult clear_mobile_channel_binding(CommandContext&, const ChannelArgs& args) {
  return snapshot_result(mobile::clear_mobile_channel_binding_body(args.channel));
}

}  // namespace lumenhold::commands
