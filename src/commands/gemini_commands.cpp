/*
 * Connects the Gemini profile commands to the gemini library, which does the work and keeps the
 * profiles. The adapters hold no state: they pass arguments on, then turn the library's result or
 * error into a command result. Delete and switch answer through as_null, while add, import,
 * reorder and update return the library's value as JSON.
 */
#include "commands/gemini_commands.h"

#include "gemini/profile_store.h"
#include "gemini/status.h"
#include "gemini/switch.h"
#include "profiles/store_notices.h"

namespace lumenhold::commands {

CommandResult add_gemini_profile(CommandContext&, const gemini::GeminiProfileInput& input) {
  return as_json(gemini::add_gemini_profile(input));
}

CommandResult delete_gemini_profile(CommandContext&, const IdArgs& args) {
  return as_null(gemini::delete_gemini_profile(args.id));
}

// The store's notices travel with the profile list, so the page can hear of them without a
// separate command.
CommandResult get_gemini_profiles(CommandContext&) {
  return profiles::with_notices(to_json(gemini::load_gemini_profiles()),
                                gemini::gemini_store().notices());
}

CommandResult get_gemini_status(CommandContext&) {
  const auto status = gemini::get_gemini_status();
  // A missing status is an answer rather than an error: the reply resolves with null.
  if (!status) return foundation::OrderedJson();
  return to_json(*status);
}

CommandResult import_gemini_current(CommandContext&, const NameArgs& args) {
  return as_json(gemini::import_gemini_current(args.name));
}

CommandResult reorder_gemini_profiles(CommandContext&, const IdsArgs& args) {
  return as_json(gemini::reorder_gemini_profiles(args.ids));
}

CommandResult switch_gemini_profile(CommandContext&, const IdArgs& args) {
  return as_null(gemini::switch_gemini_profile(args.id));
}

CommandResult update_gemini_profile(CommandContext&, const IdArgs& args,
                                    const gemini::GeminiProfileInput& input) {
  return as_json(gemini::update_gemini_profile(args.id, input));
}

}  // namespace lumenhold::commands
