// Adapter of the confirmed deep-link import.
#pragma once

#include "commands/command_table.h"
#include "deeplink/apply.h"

namespace lumenhold::commands {

CommandResult apply_deep_link_import(CommandContext& ctx, const deeplink::ImportRequest& args);

}  // namespace lumenhold::commands
