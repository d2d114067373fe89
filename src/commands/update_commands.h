// Adapters of the two update paths: the download-page check and download,
// and the signed install.
#pragma once

#include "commands/app_handle.h"

namespace lumenhold::commands {

CommandResult check_app_update(CommandContext& ctx);
CommandResult download_and_open_update(CommandContext& ctx);
CommandResult install_app_update(CommandContext& ctx);

}  // namespace lumenhold::commands
