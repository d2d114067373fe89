/*
 * Raises the shared cancel flag and answers at once, without waiting for anything to stop.
 */
#include "commands/shell_commands.h"

namespace lumenhold::commands {

CommandResult cancel_switch(CommandContext& ctx) {
  ctx.state.cancel_requested.store(true, std::memory_order_seq_cst);
  return foundation::OrderedJson();
}

}  // namespace lumenhold::commands
