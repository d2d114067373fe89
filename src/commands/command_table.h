// The command table: every command the page can call, in one place.
//
// A row gives the name, where the command runs, its page parameters in the
// order they are taken, its body and, for background commands whose work can
// abort, the failure prefix put before the description of the failed job.
// The table is fixed at build time; nothing registers itself.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::commands {

enum class RunKind {
  kImmediate,   // on the main thread, inside the page's call
  kBackground,  // as a task on the worker pool
};

using CommandBody = CommandResult (*)(CommandContext& ctx);

struct CommandDef {
  std::string_view name;
  RunKind kind;
  std::vector<Param> params;
  CommandBody body;
  std::string_view failure_prefix = {};
};

// The body of every command whose area is not built yet:
// "命令 {name} 尚未实现".
CommandResult not_built(CommandContext& ctx);

// All 146 commands.
std::span<const CommandDef> command_table();

}  // namespace lumenhold::commands
