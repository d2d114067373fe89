/*
 * Drives updates from check to restart, with the host's updater hooks supplying the running
 * version, the install target and the restart call. Both downloads report progress as events to
 * the app. The saved-update commands answer with a freshly read state, and a restart is accepted
 * only once that state is installed.
 */
#include "commands/update_commands.h"

#include "commands/app_services.h"
#include "updates/minisign.h"
#include "updates/saved_update.h"
#include "updates/signed_update.h"

namespace lumenhold::commands {
namespace {

// The sink holds a reference to app, so it must not be kept longer than the AppHandle lives.
updates::ProgressSink progress_to(AppHandle& app) {
  return [&app](const foundation::ProgressEvent& event) {
    app.emit("update-download-progress", foundation::to_json(event));
  };
}

}  // namespace

CommandResult check_app_update(CommandContext& ctx) {
  auto r = updates::check_app_update(ctx.services.updater.version);
  if (!r) return std::move(r).take_error();
  // The install mode depends on this host's hooks and on whether the built-in key is usable, so it
  // is added after the check has returned.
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

CommandResult get_saved_update(CommandContext& ctx) {
  return updates::to_json(updates::saved_update_status(ctx.services.updater));
}

CommandResult dismiss_saved_update(CommandContext& ctx) {
  if (Status dismissed = updates::dismiss_saved_update(); !dismissed)
    return Err("移除已保存的更新失败: " + dismissed.error());
  // The state is read again after the removal, so the page can show the new one without another
  // command.
  return updates::to_json(updates::saved_update_status(ctx.services.updater));
}

CommandResult restart_for_update(CommandContext& ctx) {
  const updates::UpdaterHooks& hooks = ctx.services.updater;
  if (updates::saved_update_status(hooks).state != updates::SavedUpdate::State::kInstalled)
    return Err(std::string(updates::kNoInstalledUpdate));
  // A target set in the hooks wins; install_target() is asked only when that one is empty.
  const auto target = hooks.target.empty() ? updates::install_target() : hooks.target;
  // The path can still be empty and the hook unset, so both are tested before the call.
  if (target.empty() || !hooks.restart_into) return Err("无法重新启动: 找不到已安装的程序");
  hooks.restart_into(target);
  return foundation::OrderedJson(nullptr);
}

}  // namespace lumenhold::commands
