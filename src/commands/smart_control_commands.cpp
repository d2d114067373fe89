#include "commands/smart_control_commands.h"

#include "commands/body_helpers.h"
#include "smart_control/protocol.h"
#include "smart_control/service.h"

namespace lumenhold::commands {

CommandResult start_smart_control(CommandContext&) {
  return codex_toolbox::to_json(smart_control::start_smart_control_body());
}

CommandResult get_smart_control_debug(CommandContext&) {
  return smart_control::smart_control_debug();
}

CommandResult submit_smart_control_approval(CommandContext&, const ApprovalArgs& args) {
  return as_null(smart_control::submit_smart_control_approval(args.request_id, args.decision));
}

}  // namespace lumenhold::commands
