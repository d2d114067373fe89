// Adapters of the Codex toolbox commands: the snapshot, session sync, trash,
// restore, the mobile remote's thread choice and the plug-in commands. Each answers with the whole
// toolbox snapshot as compact JSON.
#pragma once

#include <string>
#include <vector>

#include "commands/app_handle.h"

namespace lumenhold::commands {

struct ThreadIdsArgs {
  std::vector<std::string> thread_ids;
};
struct ThreadIdArgs {
  std::string thread_id;
};
struct MarketplaceSourceArgs {
  std::string source;
};
struct PluginIdArgs {
  std::string plugin_id;
};

CommandResult get_codex_toolbox(CommandContext& ctx);
CommandResult sync_codex_sessions(CommandContext& ctx);
CommandResult trash_codex_sessions(CommandContext& ctx, const ThreadIdsArgs& args);
CommandResult restore_codex_sessions(CommandContext& ctx, const ThreadIdsArgs& args);
CommandResult select_mobile_thread(CommandContext& ctx, const ThreadIdArgs& args);
// The plug-in commands (the page does not call them).
CommandResult apply_plugin_marketplace(CommandContext& ctx, const MarketplaceSourceArgs& args);
CommandResult repair_openai_bundled_plugins(CommandContext& ctx);
CommandResult enable_codex_builtin_plugin(CommandContext& ctx, const PluginIdArgs& args);
CommandResult enable_important_codex_builtin_plugins(CommandContext& ctx);

}  // namespace lumenhold::commands
