// Adapters of the Claude Code commands: profiles, status and import, the
// switch, snapshots, backups, model lists and the endpoint speed test.
#pragma once

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

CommandResult get_profiles(CommandContext& ctx);
CommandResult add_profile(CommandContext& ctx);
CommandResult update_profile(CommandContext& ctx);
CommandResult delete_profile(CommandContext& ctx);
CommandResult reorder_profiles(CommandContext& ctx);
CommandResult get_status(CommandContext& ctx);
CommandResult import_current(CommandContext& ctx);
CommandResult export_profiles(CommandContext& ctx);
CommandResult import_profiles(CommandContext& ctx);

CommandResult snapshot_config(CommandContext& ctx);
CommandResult restore_config(CommandContext& ctx);
CommandResult list_config_backups(CommandContext& ctx);
CommandResult restore_config_backup(CommandContext& ctx);
CommandResult open_backups_folder(CommandContext& ctx);
CommandResult switch_profile(CommandContext& ctx);
CommandResult fetch_available_models(CommandContext& ctx);
CommandResult test_api_endpoints(CommandContext& ctx);

// Reads the "snapshot" argument by the snapshot record's own rules.
Status check_config_snapshot(const foundation::OrderedJson& value);

}  // namespace lumenhold::commands
