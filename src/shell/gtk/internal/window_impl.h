// The window host's inside: the event loop's end, and the parts the host is
// made of, each owning its own state. GTK's main thread only (the thread
// that made it), except where a part says otherwise.
#pragma once

#include <atomic>
#include <thread>

#include "shell/gtk/internal/file_choosers.h"
#include "shell/gtk/internal/global_hotkey.h"
#include "shell/gtk/internal/main_window.h"
#include "shell/gtk/internal/page_bridge.h"
#include "shell/gtk/internal/tray_icon.h"
#include "shell/gtk/window_host.h"

namespace lumenhold::shell::gtk {

// How the GTK main loop ends: a quit (the first exit code wins) or the
// window destroyed (exit code 0).
class EventLoop {
 public:
  // Main thread: runs the loop unless a quit came first; the exit code.
  int run();
  // Any thread.
  void quit(int exit_code);
  // Main thread, inside the loop.
  void window_gone();
  // Any thread: a quit has come (the loop may still be finishing a task).
  bool quitting() const { return quitting_; }

 private:
  std::atomic<bool> quitting_{false};
  std::atomic<int> exit_code_{0};
};

struct WindowHost::Impl {
  Impl(const ApplicationContext& context, WindowHost& owner)
      : window(context, [this] { loop.window_gone(); }),
        bridge(context.identity.version, window,
               [&owner](std::string_view event) { owner.page_listens(event); }),
        hotkey([&owner] { owner.toggle_main_window(); }) {}

  const std::thread::id main_thread = std::this_thread::get_id();
  EventLoop loop;
  MainWindow window;
  PageBridge bridge;
  PathPicks picks;
  TrayIcon tray;
  GlobalHotkey hotkey;
};

}  // namespace lumenhold::shell::gtk
