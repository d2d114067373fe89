// Adapters of the OpenCode profile commands.
#pragma once

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/body_helpers.h"
#include "opencode/profile_store.h"

namespace lumenhold::commands {

CommandResult add_opencode_profile(CommandContext& ctx,
                                   const opencode::OpenCodeProfileInput& input);
CommandResult delete_opencode_profile(CommandContext& ctx, const IdArgs& args);
CommandResult get_opencode_profiles(CommandContext& ctx);
CommandResult get_opencode_runtime_status(CommandContext& ctx);
// The key in the clear of the provider OpenCode's configuration names now
// (the runtime status carries it masked): what "Import current" fills in.
CommandResult get_opencode_current_key(CommandContext& ctx);
CommandResult reorder_opencode_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult switch_opencode_profile(CommandContext& ctx, const IdArgs& args);
CommandResult update_opencode_profile(CommandContext& ctx, const IdArgs& args,
                                      const opencode::OpenCodeProfileInput& input);

}  // namespace lumenhold::commands
