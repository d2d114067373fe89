// Adapters of the two update paths: the download-page check and download,
// and the signed install; and of the package update saved for the user:
// its state, its dismissal, and the restart into the installed version.
#pragma once

#include "commands/app_handle.h"

namespace lumenhold::commands {

CommandResult check_app_update(CommandContext& ctx);
CommandResult download_and_open_update(CommandContext& ctx);
CommandResult install_app_update(CommandContext& ctx);
CommandResult get_saved_update(CommandContext& ctx);
CommandResult dismiss_saved_update(CommandContext& ctx);
CommandResult restart_for_update(CommandContext& ctx);

}  // namespace lumenhold::commands
