// The tray icon: the indicator and its menu built from the shell's tray
// items, each item's activation handed back to the shell.
#include "shell/gtk/internal/tray_icon.h"

#include <string>
#include <vector>

#include "platform/autostart.h"
#include "shell/deep_links.h"

namespace lumenhold::shell::gtk {

GtkWidget* TrayIcon::build_menu(const std::vector<TrayMenuItem>& items, GtkWidget** show) {
  struct MenuTarget {
    TrayIcon* tray;
    std::string id;
  };
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case TrayMenuItem::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case TrayMenuItem::Kind::kSubmenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children, show));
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
            if (target->tray->on_menu_) target->tray->on_menu_(target->id);
          }),
          new MenuTarget{this, item.id},
          +[](gpointer data, GClosure*) { delete static_cast<MenuTarget*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

Status TrayIcon::create(const std::vector<TrayMenuItem>& menu,
                        std::function<void(const std::string& id)> on_menu) {
  on_menu_ = std::move(on_menu);
  const std::string icon(platform::kAppIconName);
  indicator_ =
      app_indicator_new("lumenhold", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return Err("cannot create the tray icon");
  // The user's own icon theme, where the start-up puts the icon.
  if (auto installed = user_icon_path()) {
    const std::string themes = installed->parent_path().parent_path().parent_path().parent_path();
    app_indicator_set_icon_theme_path(indicator_, themes.c_str());
  }
  app_indicator_set_title(indicator_, "Lumenhold");
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  set_menu(menu);
  return Ok();
}

void TrayIcon::icon_installed() {
  if (!indicator_) return;
  // The panel looks the name up again only when it changes.
  const std::string icon(platform::kAppIconName);
  app_indicator_set_icon_full(indicator_, "application-x-executable", "Lumenhold");
  app_indicator_set_icon_full(indicator_, icon.c_str(), "Lumenhold");
}

void TrayIcon::set_menu(const std::vector<TrayMenuItem>& menu) {
  if (!indicator_) return;
  GtkWidget* show = nullptr;
  GtkWidget* built = build_menu(menu, &show);
  // The indicator walks up from its activation target when the menu changes:
  // the old menu's item, in a menu attached to nothing, would end the walk in
  // a GTK critical. Forgotten first, it is set again below.
  app_indicator_set_secondary_activate_target(indicator_, nullptr);
  app_indicator_set_menu(indicator_, GTK_MENU(built));
  // The indicator's own activation (a middle click where the panel has no
  // plain click) brings the window forward, as "show" does.
  if (show) app_indicator_set_secondary_activate_target(indicator_, show);
  if (menu_) gtk_widget_destroy(menu_);
  menu_ = built;
}

void TrayIcon::release() {
  if (indicator_) g_object_unref(indicator_);
  indicator_ = nullptr;
}

}  // namespace lumenhold::shell::gtk
