// The window host: what it is made of (window_impl.h), the window's life
// (load, event loop, quit, shutdown), and the host's calls handed to its
// parts.
#include "shell/gtk/window_host.h"

#include <glib-unix.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "shell/gtk/internal/main_thread.h"
#include "shell/gtk/internal/window_impl.h"

namespace lumenhold::shell::gtk {

// Builds the GTK window host, runs its event loop and passes each call to the part in impl_ that
// does the work. The display is tested first, load_page creates the window with the bridge
// attached, run_event_loop blocks until a quit, and shutdown releases the hotkey, window and tray.
// Calls that may come from another thread are posted to the main thread. The loop's quitting flag
// ends both the loop and a shortcut change still waiting for its answer.
bool is_page_origin(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

namespace {

// Whether a window host can start here (GTK can open the display).
bool window_host_available() { return gtk_init_check(nullptr, nullptr); }

}  // namespace

std::unique_ptr<PageHost> make_window_host(const ApplicationContext& context) {
  if (!window_host_available()) return nullptr;
  return std::make_unique<WindowHost>(context);
}

int EventLoop::run() {
  // A quit that came before the loop started must skip gtk_main, since its posted task finds no
  // loop level to end.
  if (!quitting_) gtk_main();
  return exit_code_.load();
}

void EventLoop::quit(int exit_code) {
  bool expected = false;
  // Only the first call gets through: after quit(0), a quit(3) changes nothing.
  if (!quitting_.compare_exchange_strong(expected, true)) return;
  exit_code_.store(exit_code);
  post_to_main_thread([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

// Unlike quit, this replaces any earlier exit code with 0 and ends the loop at once, so it must
// run on the main thread inside gtk_main.
void EventLoop::window_gone() {
  exit_code_.store(0);
  quitting_ = true;
  gtk_main_quit();
}

WindowHost::WindowHost(const ApplicationContext& context)
    : impl_(std::make_unique<Impl>(context, *this)) {}

WindowHost::~WindowHost() = default;

void WindowHost::set_command_handler(CommandHandler handler) {
  impl_->bridge.set_command_handler(std::move(handler));
}

Status WindowHost::load_page() {
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
  for (int signal : {SIGTERM, SIGINT}) {
    // GLib runs this callback from the main loop, not in the signal handler itself, so it may call
    // quit freely.
    g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<WindowHost*>(self)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  return impl_->window.create([bridge = &impl_->bridge](WebKitUserContentManager* content) {
    return bridge->add_to(content);
  });
}

void WindowHost::page_ready() {}

void WindowHost::emit_event(std::string_view event, std::string payload_json) {
  impl_->bridge.emit(event, payload_json);
}

void WindowHost::run_on_ui_thread(std::function<void()> task) {
  post_to_main_thread(std::move(task));
}

void WindowHost::run_after_first_frame(std::function<void()> task) {
  // The lambda is mutable so the task can be moved on; a const capture would be copied.
  post_to_main_thread([window = &impl_->window, task = std::move(task)]() mutable {
    window->after_first_frame(std::move(task));
  });
}

int WindowHost::run_event_loop() {
  const int exit_code = impl_->loop.run();
  impl_->picks.close();
  return exit_code;
}

void WindowHost::quit(int exit_code) { impl_->loop.quit(exit_code); }

void WindowHost::shutdown() {
  impl_->hotkey.release();
  impl_->window.close();
  impl_->tray.release();
}

std::string WindowHost::describe() const { return "窗口模式（GTK + WebKitGTK）"; }

Result<std::optional<std::string>> WindowHost::pick_path(const commands::PathRequest& request) {
  return impl_->picks.pick(request);
}

void WindowHost::focus_main_window() {
  post_to_main_thread([window = &impl_->window] { window->focus(); });
}

// Called directly, not posted as focus_main_window is, so the caller must already be on the main
// thread.
void WindowHost::toggle_main_window() { impl_->window.toggle(); }

void WindowHost::hide_main_window() { impl_->window.hide(); }

void WindowHost::fit_main_window() { impl_->window.fit(); }

void WindowHost::install_close_handler() { impl_->window.hide_on_close(); }

// The indicator's own activation is the menu's "show" item (TrayIcon), so
// `on_activate` is not needed here.
Status WindowHost::create_tray(const std::vector<TrayMenuItem>& menu,
                               std::function<void(const std::string& id)> on_menu,
                               std::function<void()>) {
  return impl_->tray.create(menu, std::move(on_menu));
}

// While the menu is open the new one is held until it closes, and a later call replaces the one
// held.
void WindowHost::set_tray_menu(const std::vector<TrayMenuItem>& menu) {
  impl_->tray.set_menu(menu);
}

void WindowHost::app_icon_installed() { impl_->tray.icon_installed(); }

Status WindowHost::apply_global_shortcut(const std::string& shortcut) {
  // Posting and waiting here would block the very loop that has to run the task.
  if (std::this_thread::get_id() == impl_->main_thread) return impl_->hotkey.apply(shortcut);
  // A settings save runs with the page's calls, off the main thread: the
  // grab is made there and its outcome awaited, unless the program is ending.
  auto outcome = std::make_shared<std::promise<Status>>();
  std::future<Status> answer = outcome->get_future();
  // The shortcut is copied and the promise shared because the caller may give up and return before
  // this task runs.
  post_to_main_thread([hotkey = &impl_->hotkey, shortcut, outcome] {
    outcome->set_value(hotkey->apply(shortcut));
  });
  // Waiting in 100 ms slices lets a quit be noticed even if the posted task never runs.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (impl_->loop.quitting()) return Err("程序正在退出，未注册全局快捷键");
  }
  return answer.get();
}

}  // namespace lumenhold::shell::gtk
