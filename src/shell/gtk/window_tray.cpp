// The tray icon: the indicator and its menu built from the shell's tray
// items, each item's activation handed back to the shell.
#include "shell/gtk/internal/tray_icon.h"

#include <string>
#include <vector>

#include "platform/autostart.h"
#include "shell/deep_links.h"
#include "shell/gtk/internal/window_probe.h"

namespace lumenhold::shell::gtk {

namespace {

// Where no indicator host runs but an XEmbed tray does, AppIndicator falls
// back to a GtkStatusIcon. Its own fallback names the icon, and
// gtk_status_icon_set_name hides and shows the icon's window before the tray
// has embedded it, which GDK answers with a critical at every start
// (gdk_window_thaw_toplevel_updates). This fallback shows the icon once, with
// no name, and does what the library's does: the indicator's icon, title and
// status, its menu on a click, its secondary target on a middle click.
struct TrayIndicator {
  AppIndicator parent;
};
struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};

GType tray_indicator_get_type();
G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

void tray_indicator_init(TrayIndicator*) {}

void popup_indicator_menu(AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

// GtkStatusIcon is deprecated, yet it is GTK 3's only way into an XEmbed
// tray, as the library's own fallback uses it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkStatusIcon* status_icon_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_icon_name(app_indicator_get_icon(indicator));
  if (const char* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  // Shown even while the indicator is still passive: without a session bus
  // the fallback comes before create() makes it active, and hiding an icon
  // the tray has not yet embedded is what GDK warns about.
  g_signal_connect(indicator, "new-icon", G_CALLBACK(+[](AppIndicator* self, gpointer data) {
                     gtk_status_icon_set_from_icon_name(GTK_STATUS_ICON(data),
                                                        app_indicator_get_icon(self));
                   }),
                   icon);
  g_signal_connect(
      indicator, "new-status", G_CALLBACK(+[](AppIndicator* self, const gchar*, gpointer data) {
        gtk_status_icon_set_visible(GTK_STATUS_ICON(data),
                                    app_indicator_get_status(self) != APP_INDICATOR_STATUS_PASSIVE);
      }),
      icon);
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                     popup_indicator_menu(APP_INDICATOR(self));
                   }),
                   indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     popup_indicator_menu(APP_INDICATOR(self));
                   }),
                   indicator);
  g_signal_connect(
      icon, "button-press-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        if (event->button != 2 || event->type != GDK_BUTTON_PRESS) return FALSE;
        GtkWidget* target = app_indicator_get_secondary_activate_target(APP_INDICATOR(self));
        if (target && gtk_widget_is_sensitive(target)) gtk_widget_activate(target);
        return target != nullptr;
      }),
      indicator);
  return icon;
}

// A host has appeared, or the indicator goes: the icon goes with it.
void status_icon_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void tray_indicator_class_init(TrayIndicatorClass* klass) {
  klass->parent_class.fallback = status_icon_fallback;
  klass->parent_class.unfallback = status_icon_unfallback;
}

// The check hook's record of the menu: an item a line, a submenu's items
// indented under it, check items marked, "---" for a separator.
void add_outline(const std::vector<TrayMenuItem>& items, const std::string& indent,
                 std::string& out) {
  for (const TrayMenuItem& item : items) {
    out += indent;
    switch (item.kind) {
      case TrayMenuItem::Kind::kSeparator:
        out += "---\n";
        continue;
      case TrayMenuItem::Kind::kCheckItem:
        out += item.checked ? "[x] " : "[ ] ";
        break;
      case TrayMenuItem::Kind::kSubmenu:
      case TrayMenuItem::Kind::kItem:
        break;
    }
    out += item.text + "\n";
    add_outline(item.children, indent + "  ", out);
  }
}

std::string menu_outline(const std::vector<TrayMenuItem>& items) {
  std::string out;
  add_outline(items, "", out);
  return out;
}

}  // namespace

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
  // What app_indicator_new makes, with the fallback above.
  indicator_ = APP_INDICATOR(g_object_new(tray_indicator_get_type(), "id", "lumenhold", "category",
                                          "ApplicationStatus", "icon-name", icon.c_str(), nullptr));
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
  // Replaced while it is open (the stores' first read, a save), the menu
  // would vanish under the pointer that just opened it.
  if (menu_ && gtk_widget_get_visible(menu_)) {
    waiting_ = menu;
    return;
  }
  put_menu(menu);
}

void TrayIcon::on_menu_closed(GtkMenuShell*, gpointer self) {
  // From the loop, once the chosen item (if any) has had its activation.
  g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* tray = static_cast<TrayIcon*>(self);
        if (tray->waiting_ && tray->menu_ && !gtk_widget_get_visible(tray->menu_)) {
          const std::vector<TrayMenuItem> menu = std::move(*tray->waiting_);
          tray->put_menu(menu);
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

void TrayIcon::put_menu(const std::vector<TrayMenuItem>& menu) {
  if (!indicator_) return;
  waiting_.reset();  // older than this one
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
  g_signal_connect(menu_, "deactivate", G_CALLBACK(on_menu_closed), this);
  probe_note("tray-menu.txt", menu_outline(menu));
}

void TrayIcon::release() {
  if (indicator_) g_object_unref(indicator_);
  indicator_ = nullptr;
}

}  // namespace lumenhold::shell::gtk
