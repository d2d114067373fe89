#include "commands/codex_commands.h"

#include "codex/account_login.h"
#include "codex/diagnostics.h"
#include "codex/profile_commands.h"
#include "codex/runtime_backup.h"
#include "codex/status.h"

namespace lumenhold::commands {

namespace {

codex::CodexProfileInput profile_input(const Args& args) {
  codex::CodexProfileInput in;
  in.name = args.text("name");
  in.api_key = args.text("apiKey");
  in.base_url = args.text("baseUrl");
  in.auth_mode = args.opt_text("authMode");
  in.wire_api = args.opt_text("wireApi");
  in.model = args.opt_text("model");
  in.provider_name = args.opt_text("providerName");
  in.image_api_key = args.opt_text("imageApiKey");
  in.image_base_url = args.opt_text("imageBaseUrl");
  return in;
}

}  // namespace

CommandResult add_codex_profile(CommandContext& ctx) {
  return as_json(codex::add_codex_profile(profile_input(ctx.args)));
}

CommandResult backup_codex_runtime(CommandContext&) {
  return codex::runtime_backup_json(codex::backup_codex_runtime());
}

CommandResult delete_codex_profile(CommandContext& ctx) {
  return as_null(codex::delete_codex_profile(ctx.args.text("id")));
}

CommandResult get_codex_diagnostics(CommandContext&) {
  return to_json(codex::get_codex_diagnostics());
}

CommandResult get_codex_profiles(CommandContext&) { return to_json(codex::load_codex_profiles()); }

CommandResult get_codex_status(CommandContext&) { return to_json(codex::get_codex_status()); }

CommandResult import_codex_current(CommandContext& ctx) {
  return as_json(codex::import_codex_current(ctx.args.text("name")));
}

CommandResult reorder_codex_profiles(CommandContext& ctx) {
  return as_json(codex::reorder_codex_profiles(ctx.args.texts("ids")));
}

CommandResult switch_codex_profile(CommandContext& ctx) {
  return as_null(codex::switch_codex_profile(ctx.args.text("id")));
}

CommandResult switch_codex_to_account_login(CommandContext&) {
  return as_null(codex::switch_codex_to_account_login());
}

CommandResult update_codex_profile(CommandContext& ctx) {
  return as_json(codex::update_codex_profile(ctx.args.text("id"), profile_input(ctx.args)));
}

}  // namespace lumenhold::commands
