// Adapters of the mobile remote's commands. Each answers with the
// whole toolbox snapshot as compact JSON, or the body's error unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "mobile/bindings.h"

namespace lumenhold::commands {

struct BindThreadArgs {
  std::string channel;
  std::string thread_id;
  bool sync_enabled = false;
  std::optional<std::string> note;
};
struct ChannelArgs {
  std::string channel;
};
using ChannelConfigArgs = mobile::ChannelConfiguration;
// The port is accepted and has no effect: the remote listens on no port.
struct StartRemoteArgs {
  std::optional<std::uint16_t> port;
};
struct VerifyCodeArgs {
  std::optional<std::string> verify_code;
};

CommandResult bind_codex_thread(CommandContext& ctx, const BindThreadArgs& args);
CommandResult unbind_codex_thread(CommandContext& ctx, const ChannelArgs& args);
CommandResult configure_mobile_channel(CommandContext& ctx, const ChannelConfigArgs& args);
CommandResult clear_mobile_channel_binding(CommandContext& ctx, const ChannelArgs& args);
CommandResult start_mobile_remote(CommandContext& ctx, const StartRemoteArgs& args);
CommandResult stop_mobile_remote(CommandContext& ctx);
CommandResult start_wechat_qr_binding(CommandContext& ctx);
CommandResult poll_wechat_qr_binding(CommandContext& ctx, const VerifyCodeArgs& args);
CommandResult start_qq_qr_binding(CommandContext& ctx);
CommandResult cancel_qq_qr_binding(CommandContext& ctx);

}  // namespace lumenhold::commands
