// The window "main": the WebKit view on the page's origin (its web context
// with the page's scheme, its content manager, the navigation and permission
// refusals), the placeholder over it until the page has drawn, and the
// window's showing, hiding and fitting. GTK's main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/app_context.h"

namespace lumenhold::shell::gtk {

class MainWindow {
 public:
  // `on_gone` runs when the window is destroyed other than by close().
  MainWindow(const ApplicationContext& context, std::function<void()> on_gone);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the view, lets `add_bridge` put the page bridge into its content
  // manager, loads the page and shows the window. Error: add_bridge's.
  Status create(const std::function<Status(WebKitUserContentManager*)>& add_bridge);
  // Destroys the window without running on_gone and drops the view's context.
  void close();

  // The view, null before create and once the window is gone.
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  void remove_splash();
  // Runs `task` two seconds after the placeholder is gone (at once when it
  // went long before), or ten seconds after the call when no frame comes (a
  // hidden window draws none).
  void after_first_frame(std::function<void()> task);
  // From now on a close request hides the window while minimizeToTray is on.
  void hide_on_close();

  // Unminimises, shows and focuses the window.
  void focus();
  // Hides the window when the user is looking at it, else focuses it.
  void toggle();
  void hide();
  // Shrinks the window to its monitor's work area and centres it there, by
  // its frame (decorations included): at once when the window is on screen,
  // else when it first is (the window manager's frame is known only then).
  void fit();

 private:
  GtkWidget* make_splash();

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  void fit_now();
  void start_probe_when_drawn();
  void run_after_frame_in(guint seconds);
  static constexpr guint kAfterFrameSeconds = 2;
  static constexpr guint kNoFrameWaitSeconds = 10;

  const ApplicationContext& context_;
  const std::function<void()> on_gone_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The placeholder over the view until the page has drawn (null after).
  GtkWidget* splash_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // What waits for the first frame, and the time-out that runs it without.
  std::vector<std::function<void()>> after_frame_;
  guint after_frame_timer_ = 0;
  bool hide_on_close_ = false;
  bool closing_ = false;
  bool loaded_ = false;
  bool probe_started_ = false;
  bool mapped_ = false;
  bool fit_wanted_ = false;
};

// window_scheme.cpp: answers a request on the page's scheme from `assets`,
// for `own_view` only.
void answer_page_scheme(WebKitURISchemeRequest* request, const AssetTable& assets,
                        WebKitWebView* own_view);

}  // namespace lumenhold::shell::gtk
