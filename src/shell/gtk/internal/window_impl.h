// What the window host's files share: the host's state (WindowHost::Impl),
// the page reply the bridge and the dialogs answer through, and the GTK
// callbacks one file defines and another connects. GTK's main thread only.
#pragma once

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
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "shell/gtk/window_host.h"
#include "shell/hotkey.h"
#include "shell/internal/path_answer.h"

namespace lumenhold::shell::gtk {

// The page bridge's script message channel.
inline constexpr const char* kMessageChannel = "lumenhold";

// The bridge script with the program's version in it (window_bridge.cpp).
std::string bridge_script(std::string_view version);

// The host answers every pending pick with nothing when its event loop ends.
using PendingPick = internal::PathAnswer;

struct WindowHost::Impl {
  explicit Impl(const ApplicationContext& c)
      : context(c), bridge(bridge_script(c.identity.version)) {}

  const ApplicationContext& context;
  const std::string bridge;
  CommandHandler handler;
  WindowHost* owner = nullptr;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The placeholder over the view until the page has drawn (null after).
  GtkWidget* splash = nullptr;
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
  GtkWidget* make_splash();
  void remove_splash();
  void answer_scheme(WebKitURISchemeRequest* request);
  void take_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_dialog(const foundation::OrderedJson& message, WebKitScriptMessageReply* reply,
                  JSCContext* js);
  void probe(const std::string& dir);

  void ungrab_hotkey();
  Status grab_hotkey(const Hotkey& hotkey, unsigned& mods, std::set<int>& codes);
  GdkFilterReturn filter_key(XEvent* event);
};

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

// window_scheme.cpp: the page's own scheme.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
// window_bridge.cpp: a bridge message from the page.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self);
// window_hotkey.cpp: the X event filter that sees the hotkey.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);

}  // namespace lumenhold::shell::gtk
