// Adapters of the usage dashboard and the CLI session commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

// Each filter may be absent on its own, for example a start without an end. The time-zone offset
// is signed, so it can lie on either side of UTC.
struct UsageDashboardArgs {
  std::optional<std::int64_t> start_ts;
  std::optional<std::int64_t> end_ts;
  std::optional<std::string> app;
  std::optional<std::string> model;
  std::optional<std::int32_t> tz_offset_minutes;
};
// An absent limit is passed on as absent, which differs from a limit of 0.
struct CliSessionListArgs {
  std::optional<std::string> query;
  std::optional<std::string> app;
  std::optional<std::uint64_t> limit;
};
// app and id are both required to name the session; cwd may be left out.
struct CliSessionResumeArgs {
  std::string app;
  std::string id;
  std::optional<std::string> cwd;
};

CommandResult get_usage_dashboard(CommandContext& ctx, const UsageDashboardArgs& args);
CommandResult list_cli_sessions(CommandContext& ctx, const CliSessionListArgs& args);
CommandResult resume_cli_session(CommandContext& ctx, const CliSessionResumeArgs& args);

}  // namespace lumenhold::commands
