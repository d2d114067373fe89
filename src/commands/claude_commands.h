// Adapters of the Claude Code commands: profiles, status and import, the
// switch, snapshots and backups.
#pragma once

#include <string>

#include "claude/profile_commands.h"
#include "claude/snapshot.h"
#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

// export_profiles hands this path on exactly as the page sent it.
struct ExportArgs {
  std::string dest;
};
struct ImportArgs {
  std::string src;
};
// The row's parameter must fill this member before restore_config runs, which passes it on
// unchanged.
struct SnapshotArgs {
  claude::ConfigSnapshot snapshot;
};

CommandResult get_profiles(CommandContext& ctx);
CommandResult add_profile(CommandContext& ctx, const claude::ProfileInput& input);
// The id comes in a view of its own, apart from the new contents, so IdArgs serves here as it does
// for delete and switch.
CommandResult update_profile(CommandContext& ctx, const IdArgs& args,
                             const claude::ProfileInput& input);
CommandResult delete_profile(CommandContext& ctx, const IdArgs& args);
CommandResult reorder_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult get_status(CommandContext& ctx);
CommandResult import_current(CommandContext& ctx, const NameArgs& args);
// Reads ctx.tools, so the context must carry the program's tool list.
CommandResult export_profiles(CommandContext& ctx, const ExportArgs& args);
CommandResult import_profiles(CommandContext& ctx, const ImportArgs& args);

CommandResult snapshot_config(CommandContext& ctx);
// Needs ctx.services.proxy; without it the answer is kNoClaudeProxy and nothing is restored.
CommandResult restore_config(CommandContext& ctx, const SnapshotArgs& args);
CommandResult list_config_backups(CommandContext& ctx);
CommandResult restore_config_backup(CommandContext& ctx, const NameArgs& args);
// Also writes ctx.error_path, whatever the outcome.
CommandResult open_backups_folder(CommandContext& ctx);
// Needs ctx.services.proxy, as restore_config does, and also uses the context's state and events.
CommandResult switch_profile(CommandContext& ctx, const IdArgs& args);

}  // namespace lumenhold::commands
