// Adapters of the Codex toolbox commands: the snapshot, session sync, trash,
// restore and the mobile remote's thread choice. Each answers with the whole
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

CommandResult get_codex_toolbox(CommandContext& ctx);
CommandResult sync_codex_sessions(CommandContext& ctx);
CommandResult trash_codex_sessions(CommandContext& ctx, const ThreadIdsArgs& args);
CommandResult restore_codex_sessions(CommandContext& ctx, const ThreadIdsArgs& args);
CommandResult select_mobile_thread(CommandContext& ctx, const ThreadIdArgs& args);

}  // namespace lumenhold::commands
