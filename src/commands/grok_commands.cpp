/*
 * Connects the Grok profile commands to the grok library and turns its results into command
 * answers, keeping no state here. Delete and switch answer through as_null, the profile list
 * carries the store's notices, and the other profile changes return the library's value as JSON.
 * Opening the config folder also leaves a path in the context for the dispatcher to use on
 * failure.
 */
#include "commands/grok_commands.h"

#include "foundation/files.h"
#include "grok/config_writer.h"
#include "grok/profile_store.h"
#include "grok/status.h"
#include "profiles/store_notices.h"

namespace lumenhold::commands {

CommandResult add_grok_profile(CommandContext&, const grok::GrokProfileInput& input) {
  return as_json(grok::add_grok_profile(input));
}

CommandResult backup_grok_runtime(CommandContext&) {
  auto path = grok::backup_grok_runtime();
  if (!path) return std::move(path).take_error();
  // On success the answer is the bare path of the backup, not an object around it.
  return foundation::OrderedJson(*path);
}

CommandResult delete_grok_profile(CommandContext&, const IdArgs& args) {
  return as_null(grok::delete_grok_profile(args.id));
}

CommandResult get_grok_diagnostics(CommandContext&) {
  return to_json(grok::get_grok_diagnostics());
}

CommandResult get_grok_profiles(CommandContext&) {
  return profiles::with_notices(to_json(grok::load_grok_profiles()), grok::grok_store().notices());
}

// Converts the config directly, without the null case that get_gemini_status has.
CommandResult get_grok_status(CommandContext&) { return to_json(grok::read_grok_current_config()); }

CommandResult import_grok_current(CommandContext&, const NameArgs& args) {
  return as_json(grok::import_grok_current(args.name));
}

CommandResult open_grok_config_folder(CommandContext& ctx) {
  // Must be set before the attempt: the dispatcher reads error_path only when the result is an
  // error, so on success it has no effect.
  ctx.error_path = foundation::path_text(grok::grok_dir());
  return as_text(grok::open_grok_config_folder());
}

CommandResult reorder_grok_profiles(CommandContext&, const IdsArgs& args) {
  return as_json(grok::reorder_grok_profiles(args.ids));
}

CommandResult switch_grok_profile(CommandContext&, const IdArgs& args) {
  return as_null(grok::switch_grok_profile(args.id));
}

CommandResult update_grok_profile(CommandContext&, const IdArgs& args,
                                  const grok::GrokProfileInput& input) {
  return as_json(grok::update_grok_profile(args.id, input));
}

}  // namespace lumenhold::commands
