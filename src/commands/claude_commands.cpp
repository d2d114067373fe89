#include "commands/claude_commands.h"

#include "claude/endpoint_checks.h"
#include "claude/profile_commands.h"
#include "claude/snapshot.h"
#include "claude/status.h"
#include "claude/switch.h"
#include "profiles/backups.h"

namespace lumenhold::commands {

namespace {

claude::ProfileInput profile_input(const Args& args) {
  claude::ProfileInput in;
  in.name = args.text("name");
  in.api_key = args.text("apiKey");
  in.base_url = args.text("baseUrl");
  in.model_id = args.opt_text("modelId");
  in.api_format = args.opt_text("apiFormat");
  in.sonnet_model = args.opt_text("sonnetModel");
  in.opus_model = args.opt_text("opusModel");
  in.haiku_model = args.opt_text("haikuModel");
  in.proxy_failover = args.opt_flag("proxyFailover");
  in.proxy_takeover = args.opt_flag("proxyTakeover");
  return in;
}

}  // namespace

CommandResult get_profiles(CommandContext&) { return to_json(claude::load_claude_profiles()); }

CommandResult add_profile(CommandContext& ctx) {
  return as_json(claude::add_profile(profile_input(ctx.args)));
}

CommandResult update_profile(CommandContext& ctx) {
  return as_json(claude::update_profile(ctx.args.text("id"), profile_input(ctx.args)));
}

CommandResult delete_profile(CommandContext& ctx) {
  return as_null(claude::delete_profile(ctx.args.text("id")));
}

CommandResult reorder_profiles(CommandContext& ctx) {
  return as_json(claude::reorder_profiles(ctx.args.texts("ids")));
}

CommandResult get_status(CommandContext&) { return to_json(claude::claude_status()); }

CommandResult import_current(CommandContext& ctx) {
  return as_json(claude::import_current_claude_config(ctx.args.text("name")));
}

CommandResult export_profiles(CommandContext& ctx) {
  return as_null(claude::export_claude_profiles_file(ctx.args.text("dest")));
}

CommandResult import_profiles(CommandContext& ctx) {
  auto added = claude::import_claude_profiles_file(ctx.args.text("src"));
  if (!added) return std::move(added).take_error();
  return foundation::OrderedJson(*added);
}

Status check_config_snapshot(const foundation::OrderedJson& value) {
  auto s = claude::config_snapshot_from_json(value);
  if (!s) return std::move(s).take_error();
  return Ok();
}

CommandResult snapshot_config(CommandContext&) { return as_json(claude::take_config_snapshot()); }

CommandResult restore_config(CommandContext& ctx) {
  auto snapshot = claude::config_snapshot_from_json(ctx.args.json("snapshot"));
  if (!snapshot) return std::move(snapshot).take_error();
  return as_null(claude::restore_config_snapshot(std::move(snapshot).value()));
}

CommandResult list_config_backups(CommandContext&) {
  foundation::OrderedJson list = foundation::OrderedJson::array();
  for (const auto& e : profiles::list_config_backups()) list.push_back(to_json(e));
  return list;
}

CommandResult restore_config_backup(CommandContext& ctx) {
  return as_null(profiles::restore_config_backup(ctx.args.text("name")));
}

CommandResult open_backups_folder(CommandContext&) {
  return as_null(profiles::open_backups_folder());
}

CommandResult switch_profile(CommandContext& ctx) {
  return as_json(claude::apply_claude_profile(ctx.state.cancel_requested, ctx.args.text("id")));
}

CommandResult fetch_available_models(CommandContext& ctx) {
  auto models =
      claude::fetch_model_list(ctx.args.text("baseUrl"), ctx.args.text("apiKey"),
                               claude::endpoint_timeout_secs(ctx.args.opt_u64("timeoutSecs")),
                               ctx.args.opt_text("protocol"));
  if (!models) return std::move(models).take_error();
  return claude::to_json(*models);
}

CommandResult test_api_endpoints(CommandContext& ctx) {
  auto results = claude::run_endpoint_speed_test(
      ctx.args.texts("urls"), claude::endpoint_timeout_secs(ctx.args.opt_u64("timeoutSecs")));
  if (!results) return std::move(results).take_error();
  return claude::to_json(*results);
}

}  // namespace lumenhold::commands
