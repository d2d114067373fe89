// The tray hand-off: the indicator and its menu built from the shell's tray
// items, each item's activation handed back to the shell.
#include "shell/gtk/window_host.h"

#include <string>
#include <vector>

#include "platform/autostart.h"
#include "shell/deep_links.h"
#include "shell/gtk/internal/window_impl.h"
#include "shell/tray_menu.h"

namespace lumenhold::shell::gtk {

namespace {

struct MenuTarget {
  WindowHost::Impl* impl;
  std::string id;
};

GtkWidget* build_gtk_menu(const std::vector<TrayMenuItem>& items, WindowHost::Impl* impl,
                          GtkWidget** show) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case TrayMenuItem::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case TrayMenuItem::Kind::kSubmenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_gtk_menu(item.children, impl, show));
        break;
      case TrayMenuItem::Kind::kCheckItem:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Set before the handler is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case TrayMenuItem::Kind::kItem:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.id.empty()) {
      if (item.id == kTrayShowId && show) *show = widget;
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* target = static_cast<MenuTarget*>(data);
            if (target->impl->on_menu) target->impl->on_menu(target->id);
          }),
          new MenuTarget{impl, item.id},
          +[](gpointer data, GClosure*) { delete static_cast<MenuTarget*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

Status WindowHost::create_tray(const std::vector<TrayMenuItem>& menu,
                               std::function<void(const std::string& id)> on_menu,
                               std::function<void()> on_activate) {
  Impl& m = *impl_;
  m.on_menu = std::move(on_menu);
  m.on_activate = std::move(on_activate);
  const std::string icon(platform::kAppIconName);
  m.indicator =
      app_indicator_new("lumenhold", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!m.indicator) return Err("cannot create the tray icon");
  // The user's own icon theme, where the start-up puts the icon.
  if (auto installed = user_icon_path()) {
    const std::string themes = installed->parent_path().parent_path().parent_path().parent_path();
    app_indicator_set_icon_theme_path(m.indicator, themes.c_str());
  }
  app_indicator_set_title(m.indicator, "Lumenhold");
  app_indicator_set_status(m.indicator, APP_INDICATOR_STATUS_ACTIVE);
  set_tray_menu(menu);
  return Ok();
}

void WindowHost::app_icon_installed() {
  Impl& m = *impl_;
  if (!m.indicator) return;
  // The panel looks the name up again only when it changes.
  const std::string icon(platform::kAppIconName);
  app_indicator_set_icon_full(m.indicator, "application-x-executable", "Lumenhold");
  app_indicator_set_icon_full(m.indicator, icon.c_str(), "Lumenhold");
}

void WindowHost::set_tray_menu(const std::vector<TrayMenuItem>& menu) {
  Impl& m = *impl_;
  if (!m.indicator) return;
  GtkWidget* show = nullptr;
  GtkWidget* built = build_gtk_menu(menu, &m, &show);
  app_indicator_set_menu(m.indicator, GTK_MENU(built));
  // The indicator's own activation (a middle click where the panel has no
  // plain click) brings the window forward, as "show" does.
  if (show) app_indicator_set_secondary_activate_target(m.indicator, show);
  if (m.tray_menu) gtk_widget_destroy(m.tray_menu);
  m.tray_menu = built;
}

}  // namespace lumenhold::shell::gtk
