// Adapters of the foundation's commands (data directory, settings, paths,
// editors, opener).
#pragma once

#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"
#include "foundation/settings.h"

namespace lumenhold::commands {

struct TargetArgs {
  std::string target;
};
struct PathArgs {
  std::string path;
};
// An absent path stays distinct from an empty one; set_data_dir_override hands the optional on as
// it is.
struct OptPathArgs {
  std::optional<std::string> path;
};
struct SettingsArgs {
  foundation::AppSettings settings;
};

CommandResult get_app_paths(CommandContext& ctx);
// Holds each store file's lock only while reading that file's notices, and loads the settings
// after the last lock is released.
CommandResult get_app_settings(CommandContext& ctx);
CommandResult get_data_dir_info(CommandContext& ctx);
CommandResult get_detected_editors(CommandContext& ctx);
CommandResult open_external_target(CommandContext& ctx, const TargetArgs& args);
// Answers null when the picked path is not local, so the caller must accept null as well as a
// path.
CommandResult pick_data_dir(CommandContext& ctx);
CommandResult open_folder(CommandContext& ctx, const PathArgs& args);
CommandResult open_logs_folder(CommandContext& ctx);
CommandResult save_app_settings(CommandContext& ctx, const SettingsArgs& args);
CommandResult set_data_dir_override(CommandContext& ctx, const OptPathArgs& args);

}  // namespace lumenhold::commands
