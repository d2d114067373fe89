// Adapters of the Lark bot registration commands. Each answers with the
// whole toolbox snapshot as compact JSON, or the body's error unchanged.
#pragma once

#include <optional>

#include "commands/app_handle.h"

namespace lumenhold::commands {

struct LarkRegistrationArgs {
  std::optional<bool> create_only;
};

CommandResult start_lark_bot_registration(CommandContext& ctx, const LarkRegistrationArgs& args);
CommandResult poll_lark_bot_registration(CommandContext& ctx);
CommandResult open_lark_bot_launcher(CommandContext& ctx);

}  // namespace lumenhold::commands
