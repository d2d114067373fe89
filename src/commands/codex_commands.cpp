/*
 * Turns the page's Codex commands into calls on the codex module and its results into JSON or an
 * error. Most adapters are a single call wrapped by as_json, as_null or to_json, and leave the
 * context unused because the codex functions need no service from it. Two do more: the backup
 * merges two possible errors into one, and the switch passes on a control URL source and may
 * answer with a warning.
 */
#include "commands/codex_commands.h"

#include "codex/account_login.h"
#include "codex/diagnostics.h"
#include "codex/profile_store.h"
#include "codex/runtime_backup.h"
#include "codex/status.h"
#include "commands/app_services.h"
#include "profiles/store_notices.h"
#include "smart_control/smart_control.h"

namespace lumenhold::commands {

// The returned function keeps the raw pointer and asks for the URL only when called, so control
// must outlive it. A null control gives an empty CodexControlUrl, not a function that would
// dereference null.
codex::CodexControlUrl codex_control_url_of(smart_control::SmartControl* control) {
  if (!control) return {};
  return [control] { return control->codex_control_url(); };
}

CommandResult add_codex_profile(CommandContext&, const codex::CodexProfileInput& input) {
  return as_json(codex::add_codex_profile(input));
}

// The backup reports its config and auth errors separately. Either one rejects the whole call, so
// the JSON describing the backup is returned only when both are unset.
CommandResult backup_codex_runtime(CommandContext&) {
  const codex::CodexRuntimeBackup backup = codex::backup_codex_runtime();
  std::string failed;
  // Config comes before auth, and the separator is added only once there is text before it: errors
  // A and B give "A；B", while B alone gives "B".
  for (const auto& error : {backup.config_error, backup.auth_error})
    if (error) failed += (failed.empty() ? "" : "；") + *error;
  if (!failed.empty()) return Err(failed);
  return codex::runtime_backup_json(backup);
}

CommandResult delete_codex_profile(CommandContext&, const IdArgs& args) {
  return as_null(codex::delete_codex_profile(args.id));
}

CommandResult get_codex_diagnostics(CommandContext&) {
  return to_json(codex::get_codex_diagnostics());
}

// The store's notices travel in the same answer as the profiles, so the page needs no second call
// for them.
CommandResult get_codex_profiles(CommandContext&) {
  return profiles::with_notices(to_json(codex::load_codex_profiles()),
                                codex::codex_store().notices());
}

CommandResult get_codex_status(CommandContext&) { return to_json(codex::get_codex_status()); }

CommandResult import_codex_current(CommandContext&, const NameArgs& args) {
  return as_json(codex::import_codex_current(args.name));
}

CommandResult reorder_codex_profiles(CommandContext&, const IdsArgs& args) {
  return as_json(codex::reorder_codex_profiles(args.ids));
}

// Null, as ever, unless the profile written leaves Codex unable to start.
CommandResult switch_codex_profile(CommandContext& ctx, const IdArgs& args) {
  // The URL source is built for this one call, and smart_control may be null here.
  auto s = codex::switch_codex_profile(args.id, codex_control_url_of(ctx.services.smart_control));
  if (!s) return std::move(s).take_error();
  // Asked only after the switch has succeeded. A warning does not undo the switch or turn it into
  // an error: the call still resolves, with the text in both languages.
  const auto warning = codex::codex_switch_warning(args.id);
  if (!warning) return foundation::OrderedJson();
  foundation::OrderedJson answer;
  answer["warning"] = warning->zh;
  answer["warningEn"] = warning->en;
  return answer;
}

CommandResult switch_codex_to_account_login(CommandContext&) {
  return as_null(codex::switch_codex_to_account_login());
}

// The id and the new values arrive as two separate views, since the input type is the one
// add_codex_profile also takes and has no id of its own there.
CommandResult update_codex_profile(CommandContext&, const IdArgs& args,
                                   const codex::CodexProfileInput& input) {
  return as_json(codex::update_codex_profile(args.id, input));
}

}  // namespace lumenhold::commands
