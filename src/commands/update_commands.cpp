#include "commands/update_commands.h"

#include "commands/app_services.h"
#include "updates/minisign.h"
#include "updates/signed_update.h"

namespace lumenhold::commands {
namespace {

updates::ProgressSink progress_to(AppHandle& app) {
  return [&app](const foundation::ProgressEvent& event) {
    app.emit("update-download-progress", foundation::to_json(event));
  };
}

}  // namespace

CommandResult check_app_update(CommandContext& ctx) {
  auto r = updates::check_app_update(ctx.services.updater.version);
  if (!r) return std::move(r).take_error();
  r->install_mode = updates::install_mode_name(
      updates::install_mode(ctx.services.updater, updates::check_builtin_update_key_usable()));
  return updates::to_json(*r);
}

CommandResult download_and_open_update(CommandContext& ctx) {
  auto r = updates::download_and_open_update(ctx.services.updater.version, progress_to(ctx.app));
  if (!r) return std::move(r).take_error();
  return updates::to_json(*r);
}

CommandResult install_app_update(CommandContext& ctx) {
  auto r = updates::install_app_update(ctx.services.updater, progress_to(ctx.app),
                                       updates::builtin_update_public_key(),
                                       updates::check_builtin_update_key_usable());
  if (!r) return std::move(r).take_error();
  return updates::to_json(*r);
}

}  // namespace lumenhold::commands
