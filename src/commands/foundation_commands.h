// Adapters of the foundation's commands (data directory, settings, paths).
#pragma once

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

CommandResult get_data_dir_info(CommandContext& ctx);
CommandResult set_data_dir_override(CommandContext& ctx);
CommandResult open_logs_folder(CommandContext& ctx);
CommandResult open_folder(CommandContext& ctx);

}  // namespace lumenhold::commands
