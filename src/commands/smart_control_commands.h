// Adapters of the Codex smart-control commands: start, debug view, approvals.
#pragma once

#include <string>

#include "commands/app_handle.h"

namespace lumenhold::commands {

struct ApprovalArgs {
  std::string request_id;
  std::string decision;
};

CommandResult start_smart_control(CommandContext& ctx);
CommandResult get_smart_control_debug(CommandContext& ctx);
CommandResult submit_smart_control_approval(CommandContext& ctx, const ApprovalArgs& args);

}  // namespace lumenhold::commands
