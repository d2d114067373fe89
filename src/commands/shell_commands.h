// Adapters of the shell's own commands.
#pragma once

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

// Asks the running Claude Code switch to stop at its next check. It does not
// look whether a switch runs; the next switch clears the flag when it starts.
CommandResult cancel_switch(CommandContext& ctx);

}  // namespace lumenhold::commands
