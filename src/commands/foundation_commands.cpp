#include "commands/foundation_commands.h"

#include "foundation/app_paths.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/opener.h"

namespace lumenhold::commands {

CommandResult get_app_paths(CommandContext&) { return to_json(foundation::get_app_paths()); }

CommandResult get_app_settings(CommandContext&) { return to_json(foundation::get_app_settings()); }

CommandResult get_data_dir_info(CommandContext&) {
  return to_json(foundation::get_data_dir_info());
}

CommandResult get_detected_editors(CommandContext&) { return foundation::get_detected_editors(); }

CommandResult pick_data_dir(CommandContext& ctx) {
  auto picked = ctx.app.pick_path({PathRequest::Kind::kFolder, {}, {}});
  if (!picked) return std::move(picked).take_error();
  if (*picked && !is_local_path(**picked)) return foundation::OrderedJson();
  return picked_path_to_json(*picked);
}

CommandResult open_external_target(CommandContext&, const TargetArgs& args) {
  return as_null(foundation::open_external_target(args.target));
}

// An opener's failure still names the folder, for a page on another screen.
CommandResult open_folder(CommandContext& ctx, const PathArgs& args) {
  ctx.error_path = foundation::folder_to_open(args.path);
  return as_text(foundation::open_folder(args.path));
}

CommandResult open_logs_folder(CommandContext& ctx) {
  ctx.error_path = foundation::path_text(foundation::data_dir() / "logs");
  return as_text(foundation::open_logs_folder());
}

CommandResult save_app_settings(CommandContext&, const SettingsArgs& args) {
  return as_null(foundation::save_app_settings(args.settings));
}

CommandResult set_data_dir_override(CommandContext&, const OptPathArgs& args) {
  return as_json(foundation::set_data_dir_override(args.path));
}

}  // namespace lumenhold::commands
