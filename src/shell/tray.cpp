/*
 * Connects the menu model to the desktop host. A profile click goes through handle_menu_event to a
 * counted background thread, which runs the switch and then calls refresh; that rebuilds the menu
 * there and posts it to the UI thread. Quitting raises the shared cancel flag first and then waits
 * for the counted threads.
 */
#include "shell/tray.h"

#include <memory>
#include <thread>
#include <vector>

#include "foundation/log.h"

namespace lumenhold::shell {

Tray::Tray(PageHost& host, DesktopShell& desktop, foundation::AppState& state,
           std::span<const TrayTool> tools, foundation::EventSink events)
    : host_(host), desktop_(desktop), state_(state), tools_(tools), events_(std::move(events)) {}

Status Tray::create(bool profiles_later) {
  std::vector<TrayTool> bare;
  if (profiles_later) {
    bare.assign(tools_.begin(), tools_.end());
    // Without a loader build_tray_menu reads no store, so each submenu shows its plain title and
    // the placeholder row.
    for (TrayTool& tool : bare) tool.load = nullptr;
  }
  Status made = desktop_.create_tray(
      build_tray_menu(profiles_later ? std::span<const TrayTool>(bare) : tools_),
      [this](const std::string& id) { handle_menu_event(id); },
      [this] { desktop_.focus_main_window(); });
  // Set only on success, so refresh stays a no-op when there is no icon to update.
  if (made) created_ = true;
  return made;
}

void Tray::refresh() {
  if (!created_) return;
  // Store reads happen here, on the caller's thread; only the menu widgets
  // are made on the UI thread.
  host_.run_on_ui_thread([this, menu = build_tray_menu(tools_)] { desktop_.set_tray_menu(menu); });
}

void Tray::handle_menu_event(const std::string& id) {
  if (auto target = parse_tray_switch_id(id)) {
    // Open from the click on, so a quit before the thread gets going still cancels it.
    auto open = std::make_shared<foundation::OpenSwitch>(state_);
    // The work owns a copy of the target and a share of `open`, because both must outlast this
    // handler.
    const bool started = switches_.start([this, target = *target, open] {
      switch_from_tray(
          tools_, state_, target, [this] { refresh(); }, events_);
    });
    if (!started) {
      foundation::log_error("[tray] 托盘切换 " + target->key + " 配置 " + target->profile_id +
                            " 失败: 无法启动切换线程");
    }
    return;
  }
  if (id == kTrayShowId) {
    desktop_.focus_main_window();
  } else if (id == kTrayQuitId) {
    quit();
  }
}

void Tray::quit(std::chrono::milliseconds grace) {
  // Set before the count is read, so switches still running are already asked to stop when the
  // wait begins.
  state_.cancel_requested = true;
  if (switches_.running() == 0) {
    host_.quit(0);
    return;
  }
  foundation::log_info("[tray] 等待进行中的切换结束后退出");
  // The wait has its own thread because blocking here would hold up the UI thread for as long as
  // `grace`.
  std::thread([this, grace] {
    if (!switches_.wait_idle(grace)) foundation::log_warn("[tray] 切换未在限时内结束，仍然退出");
    host_.quit(0);
  }).detach();
}

}  // namespace lumenhold::shell
