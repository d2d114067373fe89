#include "commands/foundation_commands.h"

#include "foundation/app_paths.h"
#include "foundation/data_dir.h"
#include "foundation/opener.h"
#include "foundation/settings.h"

namespace lumenhold::commands {

CommandResult get_app_paths(CommandContext&) { return to_json(foundation::get_app_paths()); }

CommandResult get_app_settings(CommandContext&) { return to_json(foundation::get_app_settings()); }

CommandResult get_data_dir_info(CommandContext&) {
  return to_json(foundation::get_data_dir_info());
}

CommandResult get_detected_editors(CommandContext&) { return foundation::get_detected_editors(); }

CommandResult pick_data_dir(CommandContext& ctx) {
  auto picked = ctx.app.pick_folder();
  if (!picked) return std::move(picked).take_error();
  if (!*picked) return foundation::OrderedJson();
  return foundation::OrderedJson(**picked);
}

CommandResult open_external_target(CommandContext& ctx) {
  return as_null(foundation::open_external_target(ctx.args.text("target")));
}

CommandResult open_folder(CommandContext& ctx) {
  return as_null(foundation::open_folder(ctx.args.text("path")));
}

CommandResult open_logs_folder(CommandContext&) { return as_null(foundation::open_logs_folder()); }

Status check_app_settings(const foundation::OrderedJson& value) {
  auto settings = foundation::app_settings_from_json(value);
  if (!settings) return std::move(settings).take_error();
  return Ok();
}

CommandResult save_app_settings(CommandContext& ctx) {
  auto settings = foundation::app_settings_from_json(ctx.args.json("settings"));
  if (!settings) return std::move(settings).take_error();
  return as_null(foundation::save_app_settings(*settings));
}

CommandResult set_data_dir_override(CommandContext& ctx) {
  return as_json(foundation::set_data_dir_override(ctx.args.opt_text("path")));
}

}  // namespace lumenhold::commands
