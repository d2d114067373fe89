#include "commands/codex_toolbox_commands.h"

#include "codex_toolbox/plugin_commands.h"
#include "codex_toolbox/sessions.h"
#include "codex_toolbox/snapshot.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

CommandResult get_codex_toolbox(CommandContext&) {
  return codex_toolbox::to_json(codex_toolbox::build_codex_toolbox_snapshot());
}

CommandResult sync_codex_sessions(CommandContext&) {
  return as_json(codex_toolbox::sync_codex_sessions_body());
}

CommandResult trash_codex_sessions(CommandContext&, const ThreadIdsArgs& args) {
  return as_json(codex_toolbox::trash_codex_sessions_body(args.thread_ids));
}

CommandResult restore_codex_sessions(CommandContext&, const ThreadIdsArgs& args) {
  return as_json(codex_toolbox::restore_codex_sessions_body(args.thread_ids));
}

CommandResult select_mobile_thread(CommandContext&, const ThreadIdArgs& args) {
  return as_json(codex_toolbox::select_mobile_thread_body(args.thread_id));
}

CommandResult apply_plugin_marketplace(CommandContext& ctx, const MarketplaceSourceArgs& args) {
  return as_json(codex_toolbox::apply_plugin_marketplace_task(args.source, ctx.services.events));
}

CommandResult repair_openai_bundled_plugins(CommandContext&) {
  return as_json(codex_toolbox::repair_openai_bundled_plugins_body());
}

CommandResult enable_codex_builtin_plugin(CommandContext&, const PluginIdArgs& args) {
  return as_json(codex_toolbox::enable_codex_builtin_plugin_body(args.plugin_id));
}

CommandResult enable_important_codex_builtin_plugins(CommandContext&) {
  return as_json(codex_toolbox::enable_important_codex_builtin_plugins_body());
}

}  // namespace lumenhold::commands
