// The tray: its icon on a desktop host, the menu rebuilt from the stores
// (refresh, which the shell hands every store as what a save ends with),
// clicks, and quitting without cutting a switch short.
#pragma once

#include <span>
#include <string>

#include "foundation/app_state.h"
#include "foundation/events.h"
#include "platform/result.h"
#include "shell/page_host.h"
#include "shell/tray_menu.h"

namespace lumenhold::shell {

class Tray {
 public:
  // `tools`, `host` and `state` must outlive the tray and its switch threads;
  // the switches' progress goes to `events`.
  Tray(PageHost& host, DesktopShell& desktop, foundation::AppState& state,
       std::span<const TrayTool> tools = tray_tools(), foundation::EventSink events = {});

  // UI thread, once: builds the menu and creates the icon. With
  // `profiles_later` the menu has the tools without their profiles, and no
  // store is read (a store's keys may wait for the keyring): a refresh off
  // the UI thread fills them in.
  Status create(bool profiles_later = false);

  // Any thread: rebuilds the menu from the stores and puts it on the icon (on
  // the UI thread). Nothing before create.
  void refresh();

  // UI thread: a clicked item's id.
  void handle_menu_event(const std::string& id);

  // Asks running switches to stop, waits up to `grace` for the tray's switch
  // threads to finish or roll back (off the UI thread), then ends the program
  // with 0.
  void quit(std::chrono::milliseconds grace = std::chrono::seconds(10));

  TraySwitches& switches() { return switches_; }

 private:
  PageHost& host_;
  DesktopShell& desktop_;
  foundation::AppState& state_;
  std::span<const TrayTool> tools_;
  foundation::EventSink events_;
  TraySwitches switches_;
  std::atomic<bool> created_{false};
};

}  // namespace lumenhold::shell
