/*
 * Passes each OpenCode command on to the opencode module and shapes the outcome into a command
 * answer: JSON for a value, null for a success that carries none, plain text for the current key.
 * The context goes unused, so nothing is kept here between calls.
 */
#include "commands/opencode_commands.h"

#include "opencode/profile_store.h"
#include "opencode/status.h"
#include "opencode/switch.h"
#include "profiles/store_notices.h"

namespace lumenhold::commands {

CommandResult add_opencode_profile(CommandContext&, const opencode::OpenCodeProfileInput& input) {
  return as_json(opencode::add_opencode_profile(input));
}

CommandResult delete_opencode_profile(CommandContext&, const IdArgs& args) {
  return as_null(opencode::delete_opencode_profile(args.id));
}

// The store's notices travel in the same answer as the profiles, so the page learns of them
// without a second command.
CommandResult get_opencode_profiles(CommandContext&) {
  return profiles::with_notices(to_json(opencode::load_opencode_profiles()),
                                opencode::opencode_store().notices());
}

CommandResult get_opencode_runtime_status(CommandContext&) {
  return as_json(opencode::get_opencode_runtime_status());
}

CommandResult get_opencode_current_key(CommandContext&) {
  return as_text(opencode::opencode_current_api_key());
}

CommandResult reorder_opencode_profiles(CommandContext&, const IdsArgs& args) {
  return as_json(opencode::reorder_opencode_profiles(args.ids));
}

CommandResult switch_opencode_profile(CommandContext&, const IdArgs& args) {
  return as_null(opencode::switch_opencode_profile(args.id));
}

// args.id picks the profile to change and is passed apart from the new field values.
CommandResult update_opencode_profile(CommandContext&, const IdArgs& args,
                                      const opencode::OpenCodeProfileInput& input) {
  return as_json(opencode::update_opencode_profile(args.id, input));
}

}  // namespace lumenhold::commands
