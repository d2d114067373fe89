// PageHost: what shows the page and carries its calls and events.
//
// Two hosts stand behind it: the serve host (loopback HTTP, serve_host.h) and
// the window host (GTK and WebKit, under gtk/). Both run the same start-up and
// the same command table. Threads: the host's UI thread runs the event loop,
// the command handler and every task posted with run_on_ui_thread; the
// members marked "any thread" may be called from anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_call.h"
#include "commands/path_request.h"
#include "platform/result.h"

namespace lumenhold::shell {

// Called on the UI thread for every page call; it hands the call on at once
// (the start-up's PageCalls), so no command body runs there. The host builds
// each call's reply channel, which delivers the reply to the page from
// whatever thread completes it.
using CommandHandler = std::function<void(commands::CommandCall& call)>;

// Called, on any thread, each time a page's bridge says it listens for an
// event (a page that reconnects says it again).
using ListenHandler = std::function<void(std::string_view event)>;

struct TrayMenuItem;

// What a host with a window, a tray and a hotkey offers the setup step and
// the tray. Members run on the UI thread unless marked "any thread".
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Any thread: unminimise, show and focus the window "main".
  virtual void focus_main_window() = 0;
  // Hides the window when the user is looking at it, else focus_main_window.
  virtual void toggle_main_window() = 0;
  virtual void hide_main_window() = 0;
  // Shrinks the window to its monitor's work area less 16 pixels and centres it.
  virtual void fit_main_window() = 0;
  // From now on a close request hides the window while minimizeToTray is on
  // (read afresh each time) and ends the program otherwise.
  virtual void install_close_handler() = 0;

  // Creates the one tray icon with `menu`; `on_menu` gets the id of every
  // clicked item, `on_activate` the icon's own activation.
  virtual Status create_tray(const std::vector<TrayMenuItem>& menu,
                             std::function<void(const std::string& id)> on_menu,
                             std::function<void()> on_activate) = 0;
  // Replaces the tray's menu whole; nothing before create_tray.
  virtual void set_tray_menu(const std::vector<TrayMenuItem>& menu) = 0;

  // Any thread: makes `shortcut` the one global hotkey (empty: none),
  // toggling the window on press; from another thread it waits for the UI
  // thread to make it. Errors as the settings hook describes.
  virtual Status apply_global_shortcut(const std::string& shortcut) = 0;

  // The program's icon has just been put into the user's icon theme (a first
  // start): the tray shows it from now on.
  virtual void app_icon_installed() {}
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Before load_page.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Before load_page.
  void set_listen_handler(ListenHandler handler) { listen_handler_ = std::move(handler); }

  // Main thread, once: make the page reachable (bind and listen, or create
  // the window "main"). An error is a fatal start-up failure.
  virtual Status load_page() = 0;

  // UI thread, once, after the setup step: the page is ready for the user.
  virtual void page_ready() = 0;

  // Any thread: `payload_json` to every connected page as event `event`.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;

  // Any thread: runs `task` on the UI thread, in posting order.
  virtual void run_on_ui_thread(std::function<void()> task) = 0;

  // Any thread: runs `task` on the UI thread a while after the page has
  // drawn its first frame, or has had the time to (at once on a host that
  // draws none): for start-up work the page need not wait for.
  virtual void run_after_first_frame(std::function<void()> task) {
    run_on_ui_thread(std::move(task));
  }

  // Main thread: runs the event loop until quit; returns the exit code.
  virtual int run_event_loop() = 0;

  // Any thread: ends the event loop with `exit_code`.
  virtual void quit(int exit_code) = 0;

  // Main thread, after the event loop: stops serving and drops the pages.
  virtual void shutdown() = 0;

  // Whether this host has a tray icon and a global hotkey.
  virtual bool has_tray() const = 0;

  // Any thread but the UI thread: a program-side file dialog (the window's
  // chooser, or the serve page's path prompt); nothing on cancel. Error: the
  // host cannot ask.
  virtual Result<std::optional<std::string>> pick_path(const commands::PathRequest&) {
    return Err(commands::kNoFileDialog);
  }

  // The window side of the host; null for a host without a window.
  virtual DesktopShell* desktop() { return nullptr; }

  // One line saying what the host is, for the start-up log.
  virtual std::string describe() const = 0;

 protected:
  void page_listens(std::string_view event) const {
    if (listen_handler_) listen_handler_(event);
  }

 private:
  ListenHandler listen_handler_;
};

}  // namespace lumenhold::shell
