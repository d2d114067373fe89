#include "shell/setup.h"

#include <string>

#include "claude/proxy_routing.h"
#include "codex/profile_store.h"
#include "foundation/log.h"

namespace lumenhold::shell {
namespace {

void register_hotkey(const PageHost& host) {
  if (!host.has_tray()) {
    foundation::log_info("[hotkey] 当前宿主没有全局快捷键，跳过注册");
    return;
  }
}

Status create_tray(const PageHost& host) {
  if (!host.has_tray()) {
    foundation::log_info("[tray] 当前宿主没有托盘，跳过托盘");
    return Ok();
  }
  return Ok();
}

}  // namespace

Status setup_app(PageHost& host, const ApplicationContext& context, std::string_view host_note) {
  foundation::init_logging();
  foundation::log_info("[startup] " + std::string(context.identity.product_name) + " " +
                       std::string(context.identity.version) + " 启动：" + host.describe());
  if (!host_note.empty()) foundation::log_warn("[startup] " + std::string(host_note));

  // Deep links (scheme registration, new links, the links of the start) run
  // here once their area exists.

  claude::restore_proxy_on_startup();

  // The Claude Desktop gateway restore and the plain-key migration run here,
  // in that order, once their areas exist.

  codex::install_codex_backup_check();

  register_hotkey(host);

  // The mobile remote's reconnect runs here once its area exists.

  if (Status tray = create_tray(host); !tray) return tray;

  // Fitting the window to its screen, its close handling and the silent
  // start belong to the window host.
  return Ok();
}

}  // namespace lumenhold::shell
