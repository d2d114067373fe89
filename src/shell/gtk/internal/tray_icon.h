// The tray icon: the indicator and its menu built from the shell's tray
// items, each item's activation handed back to the shell. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/tray_menu.h"

namespace lumenhold::shell::gtk {

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The one indicator, with `menu`; `on_menu` gets the id of every clicked
  // item. Error: the indicator cannot be made.
  Status create(const std::vector<TrayMenuItem>& menu,
                std::function<void(const std::string& id)> on_menu);
  // Replaces the menu whole; nothing before create. A menu on the screen
  // stays until it closes, and the newest one given meanwhile replaces it
  // then.
  void set_menu(const std::vector<TrayMenuItem>& menu);
  // The program's icon is now in the user's icon theme.
  void icon_installed();
  // Drops the indicator (at shutdown).
  void release();

 private:
  GtkWidget* build_menu(const std::vector<TrayMenuItem>& items, GtkWidget** show);
  void put_menu(const std::vector<TrayMenuItem>& menu);
  static void on_menu_closed(GtkMenuShell*, gpointer self);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  // The menu given while the shown one was open.
  std::optional<std::vector<TrayMenuItem>> waiting_;
  std::function<void(const std::string&)> on_menu_;
};

}  // namespace lumenhold::shell::gtk
