// Adapters of the Grok profile commands.
#pragma once

#include "commands/app_handle.h"
#include "commands/body_helpers.h"
#include "grok/profile_commands.h"

namespace lumenhold::commands {

CommandResult add_grok_profile(CommandContext& ctx, const grok::GrokProfileInput& input);
// Answers with the path the library reports for the backup, or with its error unchanged.
CommandResult backup_grok_runtime(CommandContext& ctx);
CommandResult delete_grok_profile(CommandContext& ctx, const IdArgs& args);
CommandResult get_grok_diagnostics(CommandContext& ctx);
CommandResult get_grok_profiles(CommandContext& ctx);
CommandResult get_grok_status(CommandContext& ctx);
CommandResult import_grok_current(CommandContext& ctx, const NameArgs& args);
// A rejected call also carries the Grok folder's path, through ctx.error_path.
CommandResult open_grok_config_folder(CommandContext& ctx);
// The ids are passed on in the order received; accepting or refusing the list is left to the
// library.
CommandResult reorder_grok_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult switch_grok_profile(CommandContext& ctx, const IdArgs& args);
// The id comes from one argument view and the profile's fields from another.
CommandResult update_grok_profile(CommandContext& ctx, const IdArgs& args,
                                  const grok::GrokProfileInput& input);

}  // namespace lumenhold::commands
