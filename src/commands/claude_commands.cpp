/*
 * Connects the page's commands to the Claude Code profiles, configuration snapshots and backups.
 * Each adapter passes its filled views to a function in claude or profiles and turns the outcome
 * into JSON; an error text from there goes back as it is. Switching a profile and restoring a
 * snapshot also need the lent proxy, and answer kNoClaudeProxy before doing any work when there is
 * none.
 */
#include "commands/claude_commands.h"

#include "claude/profile_commands.h"
#include "claude/profile_store.h"
#include "claude/snapshot.h"
#include "claude/status.h"
#include "claude/switch.h"
#include "commands/app_services.h"
#include "foundation/files.h"
#include "profiles/backups.h"
#include "profiles/store_notices.h"
#include "profiles/transfer.h"

namespace lumenhold::commands {

CommandResult get_profiles(CommandContext&) {
  return profiles::with_notices(to_json(claude::load_claude_profiles()),
                                claude::claude_store().notices());
}

CommandResult add_profile(CommandContext&, const claude::ProfileInput& input) {
  return as_json(claude::add_profile(input));
}

CommandResult update_profile(CommandContext&, const IdArgs& args,
                             const claude::ProfileInput& input) {
  return as_json(claude::update_profile(args.id, input));
}

CommandResult delete_profile(CommandContext&, const IdArgs& args) {
  return as_null(claude::delete_profile(args.id));
}

CommandResult reorder_profiles(CommandContext&, const IdsArgs& args) {
  return as_json(claude::reorder_profiles(args.ids));
}

CommandResult get_status(CommandContext&) { return to_json(claude::claude_status()); }

CommandResult import_current(CommandContext&, const NameArgs& args) {
  return as_json(claude::import_current_claude_config(args.name));
}

// Every tool's store, not only Claude Code's.
CommandResult export_profiles(CommandContext& ctx, const ExportArgs& args) {
  auto written = profiles::export_profile_stores(ctx.tools, args.dest);
  if (!written) return std::move(written).take_error();
  return foundation::OrderedJson(*written);
}

// Covers every tool in ctx.tools, as the export does.
CommandResult import_profiles(CommandContext& ctx, const ImportArgs& args) {
  auto added = profiles::import_profile_stores(ctx.tools, args.src);
  if (!added) return std::move(added).take_error();
  return profiles::to_json(*added);
}

CommandResult snapshot_config(CommandContext&) { return as_json(claude::take_config_snapshot()); }

CommandResult restore_config(CommandContext& ctx, const SnapshotArgs& args) {
  // The pointer is dereferenced below, so a null has to be answered here, before the restore
  // begins.
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  return as_null(claude::restore_config_snapshot(args.snapshot, *ctx.services.proxy));
}

CommandResult list_config_backups(CommandContext&) {
  // Made an array explicitly so that having no backups gives [] and not null, which is what a
  // default-constructed value would be.
  foundation::OrderedJson list = foundation::OrderedJson::array();
  for (const auto& e : profiles::list_config_backups()) list.push_back(to_json(e));
  return list;
}

CommandResult restore_config_backup(CommandContext& ctx, const NameArgs& args) {
  // refresh_tray is empty in a host without a tray, and it is handed on without a test here.
  return as_null(profiles::restore_config_backup(args.name, ctx.services.refresh_tray));
}

CommandResult open_backups_folder(CommandContext& ctx) {
  // Set before the attempt, so the folder is already known if opening it fails. It stays set on
  // success too.
  ctx.error_path = foundation::path_text(profiles::backups_dir());
  return as_text(profiles::open_backups_folder());
}

CommandResult switch_profile(CommandContext& ctx, const IdArgs& args) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  // The events sink goes along so that the switch can report to the pages while it runs.
  return as_json(
      claude::apply_claude_profile(ctx.state, args.id, *ctx.services.proxy, ctx.services.events));
}

}  // namespace lumenhold::commands
