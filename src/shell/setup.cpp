#include "shell/setup.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "codex_toolbox/state_store.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "mobile/remote.h"
#include "platform/autostart.h"
#include "platform/install_layout.h"
#include "profiles/key_migration.h"
#include "shell/deep_links.h"
#include "shell/tools.h"

namespace lumenhold::shell {
namespace {

// Links start the entry program, which picks the host, also when the window
// program is what runs.
struct SchemeProgram {
  std::filesystem::path program;
  bool installed = false;
};
SchemeProgram scheme_program() {
  auto layout = platform::running_install_layout();
  if (!layout) return {std::filesystem::path(platform::kEntryProgram), false};
  return {layout->program, platform::is_installed(*layout)};
}

}  // namespace

Status setup_app(PageHost& host, const ApplicationContext& context, const SetupInputs& inputs) {
  foundation::init_logging();
  foundation::log_info("[startup] " + std::string(context.identity.product_name) + " " +
                       std::string(context.identity.version) + " 启动：" + host.describe());
  if (!inputs.host_note.empty()) foundation::log_warn("[startup] " + inputs.host_note);

  // The scheme's desktop entry and the icon change only with the program's
  // place or version; they are checked once the page is up (xdg-mime, a
  // shell script, costs a tenth of a CPU second beside it), on this thread,
  // and written only when they differ. A program ended before has written
  // nothing, so the next start writes it all.
  host.run_after_first_frame([&context, desktop = host.desktop()] {
    const std::optional<std::string> icon = context.assets.get(kAppIconAsset);
    const SchemeProgram entry = scheme_program();
    auto registered = register_url_scheme(context.deep_link_scheme, entry.program,
                                          icon.value_or(""), entry.installed);
    if (!registered) {
      foundation::log_error("[deep-link] register_all 失败（不影响已安装版本）：" +
                            registered.error());
    } else if (registered->icon_written && desktop) {
      desktop->app_icon_installed();
    }
    if (auto added = platform::add_icon_to_autostart_entry(); !added) {
      foundation::log_warn("[startup] 开机自启条目未能补上图标：" + added.error());
    }
  });
  // Links of later launches arrive through the single-instance hand-over.
  if (auto links = deep_links_in_args(inputs.args, context.deep_link_scheme);
      !links.empty() && inputs.links) {
    inputs.links->open_startup(std::move(links));
  }

  // Each tool's start-up step in list order (Claude Desktop's, the gateway
  // restore, last), then the plain-key migration.
  std::function<void()> key_steps = [] {
    for (const auto& tool : tool_descriptors()) tool.on_startup();
    profiles::migrate_plaintext_api_keys(tool_descriptors());
  };
  if (inputs.in_background) {
    inputs.in_background(std::move(key_steps));
  } else {
    key_steps();
  }

  DesktopShell* desktop = host.desktop();
  const foundation::AppSettings settings = foundation::get_app_settings();
  if (desktop) {
    if (Status hotkey = desktop->apply_global_shortcut(settings.global_shortcut); !hotkey) {
      foundation::log_warn("[hotkey] 启动时注册全局快捷键失败：" + hotkey.error());
    }
  } else {
    foundation::log_info("[hotkey] 当前宿主没有全局快捷键，跳过注册");
  }

  if (inputs.smart_control && inputs.mobile &&
      codex_toolbox::load_toolbox_state().mobile_remote.enabled) {
    foundation::log_info("[startup] 检测到 mobile_remote.enabled，自动恢复手机通道连接");
    try {
      std::thread(mobile::mobile_remote_startup_restore, std::ref(*inputs.mobile),
                  std::ref(*inputs.smart_control))
          .detach();
    } catch (const std::exception& e) {
      foundation::log_error(std::string("[startup] 手机通道自动恢复线程启动失败：") + e.what());
    }
  }

  if (!desktop || !inputs.tray) {
    foundation::log_info("[tray] 当前宿主没有托盘，跳过托盘");
    return Ok();
  }
  if (Status tray = inputs.tray->create(/*profiles_later=*/bool(inputs.in_background)); !tray)
    return tray;
  if (inputs.in_background) inputs.in_background([tray = inputs.tray] { tray->refresh(); });

  desktop->fit_main_window();
  desktop->install_close_handler();
  if (settings.silent_startup) desktop->hide_main_window();
  return Ok();
}

}  // namespace lumenhold::shell
