#include "shell/gtk/window_host.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib's Status macro would hide the program's own Status type.
#undef Status

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "shell/deep_links.h"
#include "shell/hotkey.h"
#include "shell/internal/path_answer.h"
#include "shell/tray_menu.h"
#include "shell/window_fit.h"

namespace lumenhold::shell::gtk {

extern const std::string_view kWindowBridgeTemplate;

namespace {

constexpr const char* kMessageChannel = "lumenhold";

std::string bridge_script(std::string_view version) {
  std::string script(kWindowBridgeTemplate);
  static constexpr std::string_view kMark = "@LH_APP_VERSION@";
  if (const std::size_t at = script.find(kMark); at != std::string::npos) {
    script.replace(at, kMark.size(), version);
  }
  return script;
}

// The web view's own data (local storage, caches), outside the data
// directory so that moving the data directory does not move it.
std::filesystem::path web_data_root() {
  const auto local = platform::local_dir();
  return (local ? *local : platform::temp_dir()) / "com.lumenhold.desktop" / "webview";
}

// The host answers every pending pick with nothing when its event loop ends.
using PendingPick = internal::PathAnswer;

std::optional<std::string> chooser_local_path(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (!name) return std::nullopt;
  std::string path(name);
  g_free(name);
  return path;
}

}  // namespace

bool is_page_origin(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool window_host_available() { return gtk_init_check(nullptr, nullptr); }

std::unique_ptr<PageHost> make_window_host(const ApplicationContext& context) {
  if (!window_host_available()) return nullptr;
  return std::make_unique<WindowHost>(context);
}

// The embedded icon, so the window has it before (and without) the icon
// theme; null when it cannot be read.
static GdkPixbuf* app_icon_pixbuf(const ApplicationContext& context) {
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

struct WindowHost::Impl {
  explicit Impl(const ApplicationContext& c)
      : context(c), bridge(bridge_script(c.identity.version)) {}

  const ApplicationContext& context;
  const std::string bridge;
  CommandHandler handler;
  WindowHost* owner = nullptr;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool close_handler = false;
  bool closing = false;
  bool loop_done = false;

  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::function<void(const std::string&)> on_menu;
  std::function<void()> on_activate;

  // The registered hotkey.
  std::string hotkey_text;
  unsigned hotkey_mods = 0;
  std::set<int> hotkey_codes;
  bool hotkey_down = false;
  bool filter_installed = false;

  std::atomic<bool> quitting{false};
  std::atomic<int> exit_code{0};

  std::mutex picks_mutex;
  std::set<std::shared_ptr<PendingPick>> picks;

  bool probe_started = false;

  void post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Status create_view();
  void answer_scheme(WebKitURISchemeRequest* request);
  void take_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_dialog(const foundation::OrderedJson& message, WebKitScriptMessageReply* reply,
                  JSCContext* js);
  void probe(const std::string& dir);

  void ungrab_hotkey();
  Status grab_hotkey(const Hotkey& hotkey, unsigned& mods, std::set<int>& codes);
  GdkFilterReturn filter_key(XEvent* event);
};

namespace {

// Hands a reply text back to the page's pending postMessage; the references
// are dropped on the UI thread.
struct PageReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  ~PageReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WindowHost::Impl*>(self)->answer_scheme(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WindowHost::Impl*>(self)->take_message(value, reply);
  return TRUE;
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* impl = static_cast<WindowHost::Impl*>(self);
  if (event != WEBKIT_LOAD_FINISHED || impl->probe_started) return;
  if (auto dir = platform::env_var("LUMENHOLD_WINDOW_PROBE"); dir && !dir->empty()) {
    impl->probe_started = true;
    impl->probe(*dir);
  }
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* impl = static_cast<WindowHost::Impl*>(self);
  if (impl->close_handler && foundation::get_app_settings().minimize_to_tray) {
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer self) {
  auto* impl = static_cast<WindowHost::Impl*>(self);
  impl->window = nullptr;
  impl->view = nullptr;
  if (!impl->closing) {
    impl->exit_code.store(0);
    impl->quitting = true;
    gtk_main_quit();
  }
}

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  return static_cast<WindowHost::Impl*>(self)->filter_key(static_cast<XEvent*>(xevent));
}

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

Status WindowHost::Impl::create_view() {
  const std::filesystem::path root = web_data_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (root / "data").c_str(),
                                      "base-cache-directory", (root / "cache").c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::lumenhold",
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageChannel, nullptr)) {
    return Err("cannot register the page bridge channel");
  }
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

  const WindowConfig& config = context.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
  gtk_window_set_role(GTK_WINDOW(window), std::string(config.label).c_str());
  if (GdkPixbuf* icon = app_icon_pixbuf(context)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<gint>(config.min_width);
  geometry.min_height = static_cast<gint>(config.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  const std::string start = std::string(kPageOrigin) + "/" + std::string(config.content);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  return Ok();
}

void WindowHost::Impl::answer_scheme(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_page_origin(uri) || webkit_uri_scheme_request_get_web_view(request) != view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer =
      context.assets.answer(path && *path ? path : "/", PolicyOrigins{kPageOrigin, kPageOrigin});
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(answer->body.size());
  GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (answer->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void WindowHost::Impl::take_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the page on the program's own origin may call; the bridge is put
  // only into that page's main frame.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !is_page_origin(uri) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto parsed = foundation::parse_ordered_json(text);
  g_free(text);
  if (!parsed || !parsed->is_object()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }
  const foundation::OrderedJson& message = *parsed;
  JSCContext* js = jsc_value_get_context(value);
  const std::string kind = message.value("kind", "");
  if (kind == "dialog") {
    run_dialog(message, reply, js);
    return;
  }
  if (kind == "listen") {
    if (!message.contains("event") || !message["event"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
      return;
    }
    JSCValue* answer = jsc_value_new_string(js, R"({"ok":true,"result":null})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    owner->page_listens(message["event"].get<std::string>());
    return;
  }
  if (kind != "invoke" || !message.contains("command") || !message["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto page = std::shared_ptr<PageReply>(new PageReply{reply, js}, [this](PageReply* p) {
    // JSC objects are dropped on the UI thread only.
    post([p] { delete p; });
  });
  commands::ReplyChannel channel([this, page](commands::Reply r) {
    post([page, answer = commands::reply_answer_json(r)] { page->send(answer); });
  });
  commands::CommandCall call{
      message["command"].get<std::string>(),
      message.contains("args") ? message["args"] : foundation::OrderedJson::object(),
      std::move(channel)};
  if (handler) {
    handler(call);
  } else {
    call.reply.reject(commands::command_not_found(call.name));
  }
}

void WindowHost::Impl::run_dialog(const foundation::OrderedJson& message,
                                  WebKitScriptMessageReply* reply, JSCContext* js) {
  const foundation::OrderedJson options =
      message.contains("options") && message["options"].is_object()
          ? message["options"]
          : foundation::OrderedJson::object();
  const bool save = message.value("mode", "") == "save";
  const bool directory = !save && options.value("directory", false);
  const bool multiple = !save && options.value("multiple", false);
  const std::string title = options.contains("title") && options["title"].is_string()
                                ? options["title"].get<std::string>()
                                : std::string();
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                  window ? GTK_WINDOW(window) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    const std::filesystem::path start = options["defaultPath"].get<std::string>();
    std::error_code ec;
    if (std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(fc, start.c_str());
    } else {
      if (start.has_parent_path() && start.is_absolute()) {
        gtk_file_chooser_set_current_folder(fc, start.parent_path().c_str());
      }
      if (save && start.has_filename())
        gtk_file_chooser_set_current_name(fc, start.filename().c_str());
    }
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& ext : f["extensions"]) {
          if (ext.is_string())
            gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  struct DialogJob {
    PageReply page;
    bool multiple;
  };
  auto* job = new DialogJob{{reply, js}, multiple};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* job = static_cast<DialogJob*>(data);
                     foundation::OrderedJson result;  // null on cancel
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
                       if (job->multiple) {
                         result = foundation::OrderedJson::array();
                         GSList* names = gtk_file_chooser_get_filenames(fc);
                         for (GSList* n = names; n; n = n->next) {
                           result.push_back(static_cast<const char*>(n->data));
                         }
                         g_slist_free_full(names, g_free);
                         if (result.empty()) result = nullptr;
                       } else if (auto path = chooser_local_path(fc)) {
                         result = *path;
                       }
                     }
                     job->page.send(commands::reply_answer_json(
                         commands::Reply::resolved(foundation::to_compact_json(result))));
                     delete job;
                     g_object_unref(dialog);
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void WindowHost::Impl::probe(const std::string& dir) {
  // A check hook: the page calls one read-only command through its bridge,
  // then the view's picture is written; "done" is written last.
  static constexpr const char* kBody =
      "return JSON.stringify(await window.LumenholdBridge.invoke('get_app_paths', {}));";
  struct Probe {
    Impl* impl;
    std::filesystem::path dir;
  };
  auto* job = new Probe{this, dir};
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Probe*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          write_text_file(job->dir / "invoke.json", text ? text : "");
          g_free(text);
          g_object_unref(value);
        } else {
          write_text_file(job->dir / "invoke-error.txt", error ? error->message : "failed");
          if (error) g_error_free(error);
        }
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              auto* job = static_cast<Probe*>(data);
              GError* error = nullptr;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (surface) {
                cairo_surface_write_to_png(surface, (job->dir / "window.png").c_str());
                cairo_surface_destroy(surface);
              } else if (error) {
                g_error_free(error);
              }
              write_text_file(job->dir / "done", "");
              delete job;
            },
            job);
      },
      job);
}

void WindowHost::Impl::ungrab_hotkey() {
  if (hotkey_codes.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  for (int code : hotkey_codes) {
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(x, code, hotkey_mods | extra, root);
    }
  }
  XFlush(x);
  hotkey_codes.clear();
  hotkey_mods = 0;
  hotkey_text.clear();
  hotkey_down = false;
}

Status WindowHost::Impl::grab_hotkey(const Hotkey& hotkey, unsigned& mods, std::set<int>& codes) {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  mods = (hotkey.ctrl ? ControlMask : 0) | (hotkey.super ? Mod4Mask : 0) |
         (hotkey.alt ? Mod1Mask : 0) | (hotkey.shift ? ShiftMask : 0);
  for (const std::string& name : hotkey.keysyms) {
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) continue;
    const KeyCode code = XKeysymToKeycode(x, sym);
    if (code != 0) codes.insert(code);
  }
  if (codes.empty()) return Err("the key is not on this keyboard");
  gdk_x11_display_error_trap_push(display);
  for (int code : codes) {
    // Caps Lock and Num Lock must not stop the hotkey.
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(x, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
  }
  XSync(x, False);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    for (int code : codes) {
      for (unsigned extra :
           {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XUngrabKey(x, code, mods | extra, root);
      }
    }
    XFlush(x);
    char text[256] = {};
    XGetErrorText(x, error, text, sizeof text);
    return Err(text);
  }
  return Ok();
}

GdkFilterReturn WindowHost::Impl::filter_key(XEvent* event) {
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  const unsigned state =
      key.state & ~(LockMask | Mod2Mask) & (ControlMask | Mod4Mask | Mod1Mask | ShiftMask);
  if (!hotkey_codes.count(static_cast<int>(key.keycode)) || state != hotkey_mods)
    return GDK_FILTER_CONTINUE;
  if (event->type == KeyRelease) {
    hotkey_down = false;  // a release does nothing else
  } else if (!hotkey_down) {
    hotkey_down = true;
    post([this] { owner->toggle_main_window(); });
  }
  return GDK_FILTER_REMOVE;
}

WindowHost::WindowHost(const ApplicationContext& context) : impl_(std::make_unique<Impl>(context)) {
  impl_->owner = this;
}

WindowHost::~WindowHost() = default;

void WindowHost::set_command_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
}

Status WindowHost::load_page() {
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<WindowHost*>(self)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  return impl_->create_view();
}

void WindowHost::page_ready() {}

void WindowHost::emit_event(std::string_view event, std::string payload_json) {
  std::string script = "window.__lumenholdEvent&&window.__lumenholdEvent(" +
                       foundation::to_compact_json(foundation::OrderedJson(std::string(event))) +
                       "," + payload_json + ")";
  impl_->post([impl = impl_.get(), script = std::move(script)] {
    if (!impl->view) return;
    const char* uri = webkit_web_view_get_uri(impl->view);
    if (!uri || !is_page_origin(uri)) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void WindowHost::run_on_ui_thread(std::function<void()> task) { impl_->post(std::move(task)); }

int WindowHost::run_event_loop() {
  if (!impl_->quitting) gtk_main();
  impl_->loop_done = true;
  // A folder dialog still open gets no answer now: let its waiter go.
  std::set<std::shared_ptr<PendingPick>> picks;
  {
    std::lock_guard lock(impl_->picks_mutex);
    picks.swap(impl_->picks);
  }
  for (const auto& p : picks) p->finish(std::nullopt);
  return impl_->exit_code.load();
}

void WindowHost::quit(int exit_code) {
  bool expected = false;
  if (!impl_->quitting.compare_exchange_strong(expected, true)) return;
  impl_->exit_code.store(exit_code);
  impl_->post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void WindowHost::shutdown() {
  Impl& m = *impl_;
  m.closing = true;
  if (m.filter_installed) gdk_window_remove_filter(nullptr, on_x_event, &m);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) m.ungrab_hotkey();
  if (m.window) gtk_widget_destroy(m.window);
  m.window = nullptr;
  m.view = nullptr;
  if (m.indicator) g_object_unref(m.indicator);
  m.indicator = nullptr;
  if (m.content) g_object_unref(m.content);
  m.content = nullptr;
  if (m.web_context) g_object_unref(m.web_context);
  m.web_context = nullptr;
}

std::string WindowHost::describe() const { return "窗口模式（GTK + WebKitGTK）"; }

void WindowHost::focus_main_window() {
  impl_->post([impl = impl_.get()] {
    if (!impl->window) {
      foundation::log_error("[window] 未找到主窗口 main，无法聚焦");
      return;
    }
    GtkWindow* w = GTK_WINDOW(impl->window);
    gtk_window_deiconify(w);
    gtk_widget_show(impl->window);
    // A window manager that prevents focus stealing ignores a request
    // without a time; the X server's current time counts as a fresh one.
    GdkWindow* gdk = gtk_widget_get_window(impl->window);
    const guint32 time =
        gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w, time);
  });
}

void WindowHost::toggle_main_window() {
  if (!impl_->window) {
    foundation::log_error("[window] 未找到主窗口 main，无法切换显隐");
    return;
  }
  GtkWidget* w = impl_->window;
  const bool visible = gtk_widget_get_visible(w);
  GdkWindow* gdk = gtk_widget_get_window(w);
  const bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  const bool focused = gtk_window_is_active(GTK_WINDOW(w));
  if (visible && focused && !minimised) {
    gtk_widget_hide(w);
  } else {
    focus_main_window();
  }
}

void WindowHost::hide_main_window() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

void WindowHost::fit_main_window() {
  GtkWidget* w = impl_->window;
  if (!w) return;
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkWindow* gdk = gtk_widget_get_window(w);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) {
    foundation::log_info("[window] 未能获取显示器信息，跳过窗口尺寸收缩");
    return;
  }
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  if (gdk) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  }
  const auto fit = shell::fit_main_window(
      WorkArea{area.x * scale, area.y * scale,
               static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
               static_cast<std::uint32_t>(std::max(area.height, 0) * scale)},
      static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale));
  if (!fit) return;
  if (fit->resize) {
    gtk_window_resize(GTK_WINDOW(w), static_cast<gint>(fit->resize->first) / scale,
                      static_cast<gint>(fit->resize->second) / scale);
    foundation::log_info("[window] 窗口尺寸超出屏幕，已从 " + std::to_string(width * scale) + "x" +
                         std::to_string(height * scale) + " 收缩到 " +
                         std::to_string(fit->resize->first) + "x" +
                         std::to_string(fit->resize->second));
  }
  gtk_window_move(GTK_WINDOW(w), fit->x / scale, fit->y / scale);
}

void WindowHost::install_close_handler() {
  if (!impl_->window) {
    foundation::log_error("[setup] 未找到主窗口 main，跳过窗口事件绑定");
    return;
  }
  impl_->close_handler = true;
}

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

Status WindowHost::apply_global_shortcut(const std::string& shortcut) {
  Impl& m = *impl_;
  const std::string text(foundation::trim(shortcut));
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    if (!text.empty()) foundation::log_warn("[hotkey] 当前会话不是 X11，全局快捷键不可用: " + text);
    return Ok();
  }
  if (text.empty()) {
    m.ungrab_hotkey();
    return Ok();
  }
  auto hotkey = parse_hotkey(text);
  if (!hotkey) return Err("快捷键格式无效（" + text + "）: " + hotkey.error());
  if (text == m.hotkey_text) return Ok();
  unsigned mods = 0;
  std::set<int> codes;
  // The new grab comes first, so a failed one leaves the old hotkey working.
  if (Status grabbed = m.grab_hotkey(*hotkey, mods, codes); !grabbed) {
    return Err("注册全局快捷键失败（可能与其他程序冲突）: " + grabbed.error());
  }
  std::set<int> old_codes = m.hotkey_codes;
  const unsigned old_mods = m.hotkey_mods;
  if (!old_codes.empty() && !(old_mods == mods && old_codes == codes)) {
    std::swap(m.hotkey_codes, old_codes);
    m.ungrab_hotkey();
  }
  m.hotkey_codes = std::move(codes);
  m.hotkey_mods = mods;
  m.hotkey_text = text;
  if (!m.filter_installed) {
    gdk_window_add_filter(nullptr, on_x_event, &m);
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), True, nullptr);
    m.filter_installed = true;
  }
  foundation::log_info("[hotkey] 已注册全局快捷键: " + text);
  return Ok();
}

Result<std::optional<std::string>> WindowHost::pick_path(const commands::PathRequest& request) {
  auto pick = std::make_shared<PendingPick>();
  {
    std::lock_guard lock(impl_->picks_mutex);
    if (impl_->loop_done) return std::optional<std::string>();
    impl_->picks.insert(pick);
  }
  impl_->post([pick, request] {
    const bool folder = request.kind == commands::PathRequest::Kind::kFolder;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    if (!request.filter_name.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter_name.c_str());
      for (const std::string& ext : request.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    auto* holder = new std::shared_ptr<PendingPick>(pick);
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* holder = static_cast<std::shared_ptr<PendingPick>*>(data);
                       (*holder)->finish(response == GTK_RESPONSE_ACCEPT
                                             ? chooser_local_path(GTK_FILE_CHOOSER(dialog))
                                             : std::nullopt);
                       delete holder;
                       g_object_unref(dialog);
                     }),
                     holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  std::optional<std::string> path = pick->wait();
  {
    std::lock_guard picks_lock(impl_->picks_mutex);
    impl_->picks.erase(pick);
  }
  return path;
}

}  // namespace lumenhold::shell::gtk
