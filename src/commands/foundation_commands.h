// Adapters of the foundation's commands (data directory, settings, paths,
// editors, opener).
#pragma once

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

CommandResult get_app_paths(CommandContext& ctx);
CommandResult get_app_settings(CommandContext& ctx);
CommandResult get_data_dir_info(CommandContext& ctx);
CommandResult get_detected_editors(CommandContext& ctx);
CommandResult open_external_target(CommandContext& ctx);
CommandResult pick_data_dir(CommandContext& ctx);
CommandResult open_folder(CommandContext& ctx);
CommandResult open_logs_folder(CommandContext& ctx);
CommandResult save_app_settings(CommandContext& ctx);
CommandResult set_data_dir_override(CommandContext& ctx);

// Reads the "settings" argument by the settings record's own rules.
Status check_app_settings(const foundation::OrderedJson& value);

}  // namespace lumenhold::commands
