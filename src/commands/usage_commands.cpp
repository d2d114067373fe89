/*
 * Passes dashboard queries, session listings and session resumes to their modules. Absent filters
 * stay absent, so choosing defaults is left to those modules.
 */
#include "commands/usage_commands.h"

#include "foundation/data_dir.h"
#include "sessions/sessions.h"
#include "usage_stats/dashboard.h"

namespace lumenhold::commands {

CommandResult get_usage_dashboard(CommandContext&, const UsageDashboardArgs& args) {
  // The braces fill the query by position, so their order must follow its fields: start, end, app,
  // model, time-zone offset.
  return usage_stats::get_usage_dashboard(
      foundation::data_dir(),
      {args.start_ts, args.end_ts, args.app, args.model, args.tz_offset_minutes});
}

CommandResult list_cli_sessions(CommandContext&, const CliSessionListArgs& args) {
  return sessions::cli_session_list_json(
      sessions::scan_cli_sessions(args.query, args.app, args.limit));
}

CommandResult resume_cli_session(CommandContext&, const CliSessionResumeArgs& args) {
  return as_null(sessions::resume_cli_session(args.app, args.id, args.cwd));
}

}  // namespace lumenhold::commands
