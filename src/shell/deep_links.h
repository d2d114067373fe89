// The program's "lumenhold://" links: the scheme's registration for the
// current user, the links a launch carries, and where each link goes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/events.h"
#include "platform/result.h"

namespace lumenhold::shell {

// The links of an argument list (the program path first): its one argument
// after the path when that is a URL of `scheme`; nothing otherwise.
std::vector<std::string> deep_links_in_args(const std::vector<std::string>& args,
                                            std::string_view scheme);

// What one registration changed; nothing at all on a start that finds both
// files as they should be.
struct DesktopRegistration {
  bool icon_written = false;
  bool entry_written = false;  // and `xdg-mime default` started
};

// The program's icon in the user's icon theme
// (`<local>/icons/hicolor/256x256/apps/lumenhold.png`, from `icon_png`, skipped
// when empty) and `<local>/applications/lumenhold.desktop` naming the running
// program and the icon for x-scheme-handler/<scheme> (the menu entry when
// `in_menu`, see url_scheme_desktop_entry). Each file is written
// only when it is missing or holds something else, and `xdg-mime default`
// (best effort, not waited for) runs only when the entry was written. Error:
// a file could not be written.
Result<DesktopRegistration> register_url_scheme(std::string_view scheme,
                                                const std::filesystem::path& program,
                                                std::string_view icon_png = {},
                                                bool in_menu = false);

// Where the icon goes; nullopt without HOME.
std::optional<std::filesystem::path> user_icon_path();

// The desktop entry's text for `program`: the installed menu entry when
// `in_menu` (an installed program), else the same hidden from the menu.
std::string url_scheme_desktop_entry(std::string_view scheme, const std::filesystem::path& program,
                                     bool in_menu = false);

// Where every link goes, on the calling thread: the import preview, its
// events through `events` (the host's pages).
void handle_deep_link_url(const std::string& url, const foundation::EventSink& events);

// The event whose first listener releases the start-up links.
inline constexpr std::string_view kDeepLinkImportEvent = "deeplink-import";

// The links a launch carries wait until both the start-up delay has passed
// and a page listens for "deeplink-import": the page subscribes after the
// program starts, and a link sent before that would be lost. Each link goes
// out once, on the thread that opened the gate.
class StartupLinkGate {
 public:
  using Deliver = std::function<void(const std::string& link)>;
  explicit StartupLinkGate(Deliver deliver) : deliver_(std::move(deliver)) {}

  void hold(std::vector<std::string> links);
  void delay_passed();
  // A page says it listens for `event`; only kDeepLinkImportEvent counts.
  void page_listens(std::string_view event);

 private:
  void release_if_open(std::unique_lock<std::mutex> lock);

  Deliver deliver_;
  std::mutex mutex_;
  std::vector<std::string> links_;
  bool delay_passed_ = false;
  bool listening_ = false;
};

// Where the links of launches go: the start-up gate, whose links bring the
// window forward once they go out, and the gate of later launches in a host
// without a window. The shell owns one; any thread may call it.
class DeepLinkRouter {
 public:
  // `events` reaches the pages; `focus` brings the window forward (empty:
  // a host without a window).
  explicit DeepLinkRouter(foundation::EventSink events, std::function<void()> focus = {});
  // A link still on its way afterwards reaches neither the pages nor the window.
  ~DeepLinkRouter();
  DeepLinkRouter(const DeepLinkRouter&) = delete;
  DeepLinkRouter& operator=(const DeepLinkRouter&) = delete;

  // The links the program was started with; the 2.5 s delay runs on a
  // thread of its own (not joined).
  void open_startup(std::vector<std::string> links);
  // A later launch's links in a host without a window: each goes out as soon
  // as a page listens for "deeplink-import" (at once when one already does).
  void open_later(std::vector<std::string> links);
  // A host's report that a page listens for `event`.
  void page_listens(std::string_view event);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumenhold::shell
