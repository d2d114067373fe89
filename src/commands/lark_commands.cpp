#include "commands/lark_commands.h"

#include "channels/lark/lark_registration.h"
#include "codex_toolbox/snapshot.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

CommandResult start_lark_bot_registration(CommandContext&, const LarkRegistrationArgs& args) {
  return as_json(channels::start_lark_bot_registration_body(args.create_only));
}

CommandResult poll_lark_bot_registration(CommandContext&) {
  return as_json(channels::poll_lark_bot_registration_body());
}

CommandResult open_lark_bot_launcher(CommandContext&) {
  return as_json(channels::open_lark_bot_launcher_body());
}

}  // namespace lumenhold::commands
