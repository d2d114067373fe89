// The window "main": the WebKit view on the page's origin with its data
// folder, the navigation and permission refusals, the placeholder until the
// page has drawn, and the window's showing, hiding and fitting.
#include "shell/gtk/internal/x11.h"

#include "shell/gtk/internal/main_window.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/known_folders.h"
#include "shell/gtk/internal/main_thread.h"
#include "shell/gtk/internal/window_probe.h"
#include "shell/gtk/window_host.h"
#include "shell/window_fit.h"

namespace lumenhold::shell::gtk {

namespace {

// The web view's own data (local storage, caches), outside the data
// directory so that moving the data directory does not move it.
std::filesystem::path web_data_root() {
  const auto local = platform::local_dir();
  return (local ? *local : platform::temp_dir()) / "com.lumenhold.desktop" / "webview";
}

// Whether GL here runs on a GPU: a DRM render node and no forced software
// GL. Without one WebKit composites through a software rasteriser, which
// costs seconds of CPU for the first page and more for every animation.
bool has_gpu_gl() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::string_view(software) != "0") return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// The embedded icon, so the window has it before (and without) the icon
// theme; null when it cannot be read.
GdkPixbuf* app_icon_pixbuf(const ApplicationContext& context) {
  const std::optional<std::string> png = context.assets.get(kAppIconAsset);
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_page_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    // External links go through open_external_target, never the view.
    foundation::log_warn("[window] 已拒绝离开本程序页面的导航");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Whether the X server gives `w` the keyboard focus. The hotkey's own grab
// makes GTK count the window as unfocused while the key is down (it takes
// the grab for a move of the focus), so the toggle asks the server too. The
// focus may rest on a window inside the toplevel (GDK's focus window, which
// a window manager that takes the focus protocol hands it to), so the focus
// counts when the toplevel is it or one of its ancestors.
bool has_x_focus(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const Window toplevel = GDK_WINDOW_XID(gdk);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  // A window tree is shallow; the bound only guards against a server that
  // answers nonsense.
  for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == toplevel) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    const int ok = XQueryTree(x, focus, &root, &parent, &children, &count);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    if (children) XFree(children);
    if (!ok || parent == root) return false;
    focus = parent;
  }
  return false;
}

// What the placeholder says, in the settings' language.
struct SplashText {
  const char* title;
  const char* loading;
};
SplashText splash_text(const std::string& language) {
  return {"Lumenhold", language == "en" ? "Loading…" : "正在加载…"};
}

// The page's own splash colours, so the hand-over does not flash.
std::string splash_css(const std::string& theme) {
  const bool dark = theme == "dark";
  return std::string("#lumenhold-splash { background-color: ") + (dark ? "#000000" : "#F2F2F7") +
         "; color: " + (dark ? "#F2F2F7" : "#1C1C1E") +
         "; }\n#lumenhold-splash-title { font-size: 22px; font-weight: 700; }\n"
         "#lumenhold-splash-loading { font-size: 13px; color: #8E8E93; }\n";
}

void style_with(GtkWidget* widget, GtkCssProvider* css, const char* name) {
  gtk_widget_set_name(widget, name);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

MainWindow::MainWindow(const ApplicationContext& context, std::function<void()> on_gone)
    : context_(context), on_gone_(std::move(on_gone)) {}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  answer_page_scheme(request, w->context_.assets, w->view_);
}

// A page that cannot load shows WebKit's own text: no placeholder over it.
gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                    gpointer self) {
  static_cast<MainWindow*>(self)->remove_splash();
  return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event != WEBKIT_LOAD_FINISHED) return;
  w->loaded_ = true;
  w->start_probe_when_drawn();
}

// WebKit reports the load finished once the document is in, before its
// modules have run: the check hook waits for the drawn page and then for its
// content (or starts at once when the window is hidden and no frame comes),
// so that its picture shows that page and its work does not delay it.
void MainWindow::start_probe_when_drawn() {
  if (probe_started_ || !loaded_ || !view_) return;
  const bool shown = window_ && gtk_widget_get_visible(window_);
  if (splash_ && shown) return;
  if (auto dir = platform::env_var("LUMENHOLD_WINDOW_PROBE"); dir && !dir->empty()) {
    probe_started_ = true;
    // A hidden page draws no frame, so it marks no content either.
    start_window_probe(view_, *dir, shown);
  }
}

gboolean MainWindow::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->hide_on_close_ && foundation::get_app_settings().minimize_to_tray) {
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->splash_ = nullptr;
  if (!w->closing_) w->on_gone_();
}

// WebKit draws nothing for seconds on a loaded machine: the window shows the
// program's name and that it loads, natively, until the page has drawn.
GtkWidget* MainWindow::make_splash() {
  const foundation::AppSettings settings = foundation::get_app_settings();
  const SplashText text = splash_text(settings.language);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, splash_css(settings.theme).c_str(), -1, nullptr);

  GtkWidget* box = gtk_event_box_new();
  style_with(box, css, "lumenhold-splash");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  if (GdkPixbuf* icon = app_icon_pixbuf(context_)) {
    GdkPixbuf* small = gdk_pixbuf_scale_simple(icon, 64, 64, GDK_INTERP_BILINEAR);
    g_object_unref(icon);
    if (small) {
      gtk_box_pack_start(GTK_BOX(column), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
      g_object_unref(small);
    }
  }
  GtkWidget* title = gtk_label_new(text.title);
  style_with(title, css, "lumenhold-splash-title");
  GtkWidget* loading = gtk_label_new(text.loading);
  style_with(loading, css, "lumenhold-splash-loading");
  gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), loading, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(box), column);
  g_object_unref(css);
  probe_note("splash.txt", std::string(text.title) + "\n" + text.loading + "\n");
  return box;
}

void MainWindow::remove_splash() {
  if (!splash_) return;
  gtk_widget_destroy(splash_);
  splash_ = nullptr;
  probe_note("splash-removed", "");
  start_probe_when_drawn();
  if (!after_frame_.empty()) run_after_frame_in(kAfterFrameSeconds);
}

// The page's content comes a few frames after its first, and the work
// waiting here would only slow it: it runs a while after the first frame.
void MainWindow::after_first_frame(std::function<void()> task) {
  if (!splash_ && after_frame_timer_ == 0) {
    task();
    return;
  }
  after_frame_.push_back(std::move(task));
  if (after_frame_timer_ == 0) run_after_frame_in(kNoFrameWaitSeconds);
}

void MainWindow::run_after_frame_in(guint seconds) {
  if (after_frame_timer_ != 0) g_source_remove(after_frame_timer_);
  after_frame_timer_ = g_timeout_add_seconds(
      seconds,
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        w->after_frame_timer_ = 0;
        std::vector<std::function<void()>> tasks;
        tasks.swap(w->after_frame_);
        for (auto& task : tasks) task();
        return G_SOURCE_REMOVE;
      },
      this);
}

Status MainWindow::create(const std::function<Status(WebKitUserContentManager*)>& add_bridge) {
  const std::filesystem::path root = web_data_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (root / "data").c_str(),
                                      "base-cache-directory", (root / "cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  content_ = webkit_user_content_manager_new();
  if (Status added = add_bridge(content_); !added) return added;
  const bool gpu = has_gpu_gl();
  if (!gpu) {
    // The page keeps its sheets' entrances and shadows cheap when every
    // frame is painted on the CPU.
    const std::string allowed = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new("document.documentElement.setAttribute('data-paint', 'software');",
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);

  const WindowConfig& config = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(config.title).c_str());
  gtk_window_set_role(GTK_WINDOW(window_), std::string(config.label).c_str());
  if (GdkPixbuf* icon = app_icon_pixbuf(context_)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<gint>(config.min_width);
  geometry.min_height = static_cast<gint>(config.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), this);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  // Over the view, which stays mapped below it so that the page draws.
  splash_ = make_splash();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), splash_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  const std::string start = std::string(kPageOrigin) + "/" + std::string(config.content);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  return Ok();
}

void MainWindow::close() {
  closing_ = true;
  if (after_frame_timer_ != 0) g_source_remove(after_frame_timer_);
  after_frame_timer_ = 0;
  after_frame_.clear();
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  splash_ = nullptr;
  if (content_) g_object_unref(content_);
  content_ = nullptr;
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
}

void MainWindow::hide_on_close() {
  if (!window_) {
    foundation::log_error("[setup] 未找到主窗口 main，跳过窗口事件绑定");
    return;
  }
  hide_on_close_ = true;
}

void MainWindow::focus() {
  if (!window_) {
    foundation::log_error("[window] 未找到主窗口 main，无法聚焦");
    return;
  }
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_deiconify(w);
  gtk_widget_show(window_);
  // A window manager that prevents focus stealing ignores a request
  // without a time; the X server's current time counts as a fresh one.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const guint32 time =
      gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(w, time);
}

void MainWindow::toggle() {
  if (!window_) {
    foundation::log_error("[window] 未找到主窗口 main，无法切换显隐");
    return;
  }
  GtkWidget* w = window_;
  const bool visible = gtk_widget_get_visible(w);
  GdkWindow* gdk = gtk_widget_get_window(w);
  const bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  const bool focused = gtk_window_is_active(GTK_WINDOW(w)) || has_x_focus(w);
  if (visible && focused && !minimised) {
    gtk_widget_hide(w);
  } else {
    post_to_main_thread([this] { focus(); });
  }
}

void MainWindow::hide() {
  if (window_) gtk_widget_hide(window_);
  start_probe_when_drawn();
}

gboolean MainWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->mapped_ = true;
  if (w->fit_wanted_) w->fit_now();
  return FALSE;
}

void MainWindow::fit() {
  fit_wanted_ = true;
  if (mapped_) fit_now();
}

void MainWindow::fit_now() {
  fit_wanted_ = false;
  GtkWidget* w = window_;
  if (!w) return;
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkWindow* gdk = gtk_widget_get_window(w);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor || !gdk) {
    foundation::log_info("[window] 未能获取显示器信息，跳过窗口尺寸收缩");
    return;
  }
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // The frame is what must fit; a resize sets the size inside it.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  const int decor_w = std::max(frame.width - width, 0);
  const int decor_h = std::max(frame.height - height, 0);
  const auto fit =
      shell::fit_main_window(WorkArea{area.x * scale, area.y * scale,
                                      static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
                                      static_cast<std::uint32_t>(std::max(area.height, 0) * scale)},
                             static_cast<std::uint32_t>(std::max(frame.width, 1) * scale),
                             static_cast<std::uint32_t>(std::max(frame.height, 1) * scale));
  if (!fit) return;
  if (fit->resize) {
    const int inner_w = std::max(static_cast<int>(fit->resize->first) / scale - decor_w, 1);
    const int inner_h = std::max(static_cast<int>(fit->resize->second) / scale - decor_h, 1);
    gtk_window_resize(GTK_WINDOW(w), inner_w, inner_h);
    foundation::log_info("[window] 窗口尺寸超出屏幕，已从 " + std::to_string(frame.width * scale) +
                         "x" + std::to_string(frame.height * scale) + " 收缩到 " +
                         std::to_string(fit->resize->first) + "x" +
                         std::to_string(fit->resize->second));
  }
  // With the default gravity the position is the frame's top left.
  gtk_window_move(GTK_WINDOW(w), fit->x / scale, fit->y / scale);
}

}  // namespace lumenhold::shell::gtk
