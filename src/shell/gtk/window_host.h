// The window host: the window "main" with a WebKit view showing the page from
// the asset table on the program's own URI scheme, a tray icon and a global
// hotkey. GTK is touched only on the main thread; other threads post to it.
//
// The page reaches the program only through the injected bridge: script
// messages are dispatched only while the view is on the program's own origin,
// and navigation away from that origin is refused.
//
// The host is made of parts, each owning its own state (gtk/internal/, one
// header each, composed in window_impl.h): the window and its view
// (main_window.cpp, with the page's scheme in window_scheme.cpp and the check
// hook in window_probe.cpp), the page bridge (window_bridge.cpp), the file
// choosers (window_dialogs.cpp), the tray icon (window_tray.cpp) and the
// hotkey (window_hotkey.cpp); window_host.cpp holds the host's life and hands
// its calls to them.
#pragma once

#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/page_host.h"

namespace lumenhold::shell::gtk {

// The window's own scheme (not the deep-link scheme) and the page's origin.
inline constexpr const char* kPageScheme = "lumenhold-app";
inline constexpr const char* kPageOrigin = "lumenhold-app://main";

// Whether `uri` lies on the page's origin (scheme and host exactly).
bool is_page_origin(std::string_view uri);

// The window host, or null when GTK cannot open the display. What the window
// program hands to run().
std::unique_ptr<PageHost> make_window_host(const ApplicationContext& context);

class WindowHost final : public PageHost, public DesktopShell {
 public:
  explicit WindowHost(const ApplicationContext& context);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // PageHost
  void set_command_handler(CommandHandler handler) override;
  Status load_page() override;
  void page_ready() override;
  void emit_event(std::string_view event, std::string payload_json) override;
  void run_on_ui_thread(std::function<void()> task) override;
  void run_after_first_frame(std::function<void()> task) override;
  int run_event_loop() override;
  void quit(int exit_code) override;
  void shutdown() override;
  bool has_tray() const override { return true; }
  std::string describe() const override;
  Result<std::optional<std::string>> pick_path(const commands::PathRequest& request) override;
  DesktopShell* desktop() override { return this; }

  // DesktopShell
  void focus_main_window() override;
  void toggle_main_window() override;
  void hide_main_window() override;
  void fit_main_window() override;
  void install_close_handler() override;
  Status create_tray(const std::vector<TrayMenuItem>& menu,
                     std::function<void(const std::string& id)> on_menu,
                     std::function<void()> on_activate) override;
  void set_tray_menu(const std::vector<TrayMenuItem>& menu) override;
  Status apply_global_shortcut(const std::string& shortcut) override;
  void app_icon_installed() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenhold::shell::gtk
