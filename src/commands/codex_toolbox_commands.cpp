/*
 * Runs the Codex toolbox actions and answers with a fresh view of the toolbox, so the page can
 * redraw from any reply. The query builds the snapshot itself; the other adapters pass the outcome
 * of a codex_toolbox call to as_probed_snapshot together with the context. That call is an
 * argument, so it is evaluated before as_probed_snapshot is entered.
 */
#include "commands/codex_toolbox_commands.h"

#include "codex_toolbox/plugin_commands.h"
#include "codex_toolbox/sessions.h"
#include "codex_toolbox/snapshot.h"
#include "commands/body_helpers.h"
#include "commands/internal/toolbox_snapshot.h"

namespace lumenhold::commands {

// The snapshot takes a probe made from the services, which is how state held by the running
// program, rather than by codex_toolbox, can reach it.
CommandResult get_codex_toolbox(CommandContext& ctx) {
  return codex_toolbox::to_json(
      codex_toolbox::build_codex_toolbox_snapshot(internal::remote_probe_of(ctx.services)));
}

// Returning the codex_toolbox result directly would skip the step that has access to the context
// and its services.
CommandResult sync_codex_sessions(CommandContext& ctx) {
  return internal::as_probed_snapshot(ctx, codex_toolbox::sync_codex_sessions_body());
}

// The ids go on as received, with no check here for an empty list or duplicates;
// restore_codex_sessions does the same.
CommandResult trash_codex_sessions(CommandContext& ctx, const ThreadIdsArgs& args) {
  return internal::as_probed_snapshot(ctx,
                                      codex_toolbox::trash_codex_sessions_body(args.thread_ids));
}

CommandResult restore_codex_sessions(CommandContext& ctx, const ThreadIdsArgs& args) {
  return internal::as_probed_snapshot(ctx,
                                      codex_toolbox::restore_codex_sessions_body(args.thread_ids));
}

CommandResult select_mobile_thread(CommandContext& ctx, const ThreadIdArgs& args) {
  return internal::as_probed_snapshot(ctx,
                                      codex_toolbox::select_mobile_thread_body(args.thread_id));
}

// Unlike its neighbours, this one also hands over the services' event sink, so the call has a
// channel besides its return value.
CommandResult apply_plugin_marketplace(CommandContext& ctx, const MarketplaceSourceArgs& args) {
  return internal::as_probed_snapshot(
      ctx, codex_toolbox::apply_plugin_marketplace_task(args.source, ctx.services.events));
}

CommandResult repair_openai_bundled_plugins(CommandContext& ctx) {
  return internal::as_probed_snapshot(ctx, codex_toolbox::repair_openai_bundled_plugins_body());
}

// Takes one plug-in id from the page, whereas enable_important_codex_builtin_plugins takes none
// and leaves the choice to codex_toolbox.
CommandResult enable_codex_builtin_plugin(CommandContext& ctx, const PluginIdArgs& args) {
  return internal::as_probed_snapshot(
      ctx, codex_toolbox::enable_codex_builtin_plugin_body(args.plugin_id));
}

CommandResult enable_important_codex_builtin_plugins(CommandContext& ctx) {
  return internal::as_probed_snapshot(ctx,
                                      codex_toolbox::enable_important_codex_builtin_plugins_body());
}

}  // namespace lumenhold::commands
