// PageHost: what shows the page and carries its calls and events.
//
// Two hosts stand behind it: the serve host (loopback HTTP, serve_host.h) and
// the window host (GTK and WebKit, under gtk/). Both run the same start-up and
// the same command table. Threads: the host's UI thread runs the event loop,
// the command handler and every task posted with run_on_ui_thread; the
// members marked "any thread" may be called from anywhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "platform/result.h"

namespace lumenhold::shell {

// Called on the UI thread for every page call. The host builds each call's
// reply channel, which delivers the reply to the page from whatever thread
// completes it.
using CommandHandler = std::function<void(commands::CommandCall& call)>;

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Before load_page.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Main thread, once: make the page reachable (bind and listen, or create
  // the window "main"). An error is a fatal start-up failure.
  virtual Status load_page() = 0;

  // UI thread, once, after the setup step: the page is ready for the user.
  virtual void page_ready() = 0;

  // Any thread: `payload_json` to every connected page as event `event`.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;

  // Any thread: runs `task` on the UI thread, in posting order.
  virtual void run_on_ui_thread(std::function<void()> task) = 0;

  // Main thread: runs the event loop until quit; returns the exit code.
  virtual int run_event_loop() = 0;

  // Any thread: ends the event loop with `exit_code`.
  virtual void quit(int exit_code) = 0;

  // Main thread, after the event loop: stops serving and drops the pages.
  virtual void shutdown() = 0;

  // Whether this host has a tray icon and a global hotkey.
  virtual bool has_tray() const = 0;

  // One line saying what the host is, for the start-up log.
  virtual std::string describe() const = 0;
};

}  // namespace lumenhold::shell
