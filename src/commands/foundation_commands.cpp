#include "commands/foundation_commands.h"

#include "foundation/data_dir.h"
#include "foundation/opener.h"

namespace lumenhold::commands {

CommandResult get_data_dir_info(CommandContext&) {
  return to_json(foundation::get_data_dir_info());
}

CommandResult set_data_dir_override(CommandContext& ctx) {
  return as_json(foundation::set_data_dir_override(ctx.args.opt_text("path")));
}

CommandResult open_logs_folder(CommandContext&) { return as_null(foundation::open_logs_folder()); }

CommandResult open_folder(CommandContext& ctx) {
  return as_null(foundation::open_folder(ctx.args.text("path")));
}

}  // namespace lumenhold::commands
