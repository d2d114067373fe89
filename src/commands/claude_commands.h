// Adapters of the Claude Code commands: profiles, status and import, the
// switch, snapshots, backups, model lists and the endpoint speed test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "claude/profile_commands.h"
#include "claude/snapshot.h"
#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

struct ExportArgs {
  std::string dest;
};
struct ImportArgs {
  std::string src;
};
struct SnapshotArgs {
  claude::ConfigSnapshot snapshot;
};
struct ModelListArgs {
  std::string base_url;
  std::string api_key;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> protocol;
};
struct SpeedTestArgs {
  std::vector<std::string> urls;
  std::optional<std::uint64_t> timeout_secs;
};

CommandResult get_profiles(CommandContext& ctx);
CommandResult add_profile(CommandContext& ctx, const claude::ProfileInput& input);
CommandResult update_profile(CommandContext& ctx, const IdArgs& args,
                             const claude::ProfileInput& input);
CommandResult delete_profile(CommandContext& ctx, const IdArgs& args);
CommandResult reorder_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult get_status(CommandContext& ctx);
CommandResult import_current(CommandContext& ctx, const NameArgs& args);
CommandResult export_profiles(CommandContext& ctx, const ExportArgs& args);
CommandResult import_profiles(CommandContext& ctx, const ImportArgs& args);

CommandResult snapshot_config(CommandContext& ctx);
CommandResult restore_config(CommandContext& ctx, const SnapshotArgs& args);
CommandResult list_config_backups(CommandContext& ctx);
CommandResult restore_config_backup(CommandContext& ctx, const NameArgs& args);
CommandResult open_backups_folder(CommandContext& ctx);
CommandResult switch_profile(CommandContext& ctx, const IdArgs& args);
CommandResult fetch_available_models(CommandContext& ctx, const ModelListArgs& args);
CommandResult test_api_endpoints(CommandContext& ctx, const SpeedTestArgs& args);

}  // namespace lumenhold::commands
