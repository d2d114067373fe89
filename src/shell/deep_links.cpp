#include "shell/deep_links.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "deeplink/preview.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "shell/tools.h"

namespace lumenhold::shell {
namespace {

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  return foundation::equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

// One argument of a desktop entry's Exec line, quoted by its rules.
std::string exec_argument(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Quoting escapes a character with "\", and the string escaping of the
    // file doubles every backslash again.
    if (c == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '%') out += '%';
    if (c == '\n' || c == '\r') continue;
    out += c;
  }
  return out + "\"";
}

// A string value of a desktop entry: backslashes doubled, line breaks dropped.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> deep_links_in_args(const std::vector<std::string>& args,
                                            std::string_view scheme) {
  if (args.size() != 2 || !has_scheme(args[1], scheme)) return {};
  return {args[1]};
}

std::string url_scheme_desktop_entry(std::string_view scheme, const std::filesystem::path& program,
                                     bool in_menu) {
  // The same entry the install puts into share/applications, so the one
  // written here (which desktops prefer) keeps the menu entry, and hides it
  // once the program is gone (TryExec); a program run from its build folder
  // registers the scheme only.
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumenhold\n"
      "GenericName=AI coding tool profiles\n"
      "GenericName[zh_CN]=AI 编程工具配置切换\n"
      "Comment=Switch AI coding tools between provider profiles\n"
      "Comment[zh_CN]=为 AI 编程工具切换服务商配置\n"
      "Exec=" +
      exec_argument(program.string()) +
      " %u\n"
      "TryExec=" +
      string_value(program.string()) +
      "\n"
      "Icon=" +
      std::string(platform::kAppIconName) +
      "\n"
      "Terminal=false\n"
      "Categories=Development;\n"
      "Keywords=Claude;Codex;Gemini;AI;proxy;\n"
      "MimeType=x-scheme-handler/" +
      std::string(scheme) +
      ";\n"
      "StartupWMClass=lumenhold-window\n";
  if (!in_menu) entry += "NoDisplay=true\n";
  return entry;
}

std::optional<std::filesystem::path> user_icon_path() {
  const auto local = platform::local_dir();
  if (!local) return std::nullopt;
  return *local / "icons" / "hicolor" / "256x256" / "apps" /
         (std::string(platform::kAppIconName) + ".png");
}

namespace {

// Writes `bytes` to `path` unless it already holds exactly them; true when
// it wrote.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto now = foundation::read_file(path); now && *now == bytes) return false;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Err(ec.message());
  if (Status written = foundation::write_file_atomic(path, bytes); !written) {
    return std::move(written).take_error();
  }
  return true;
}

}  // namespace

Result<DesktopRegistration> register_url_scheme(std::string_view scheme,
                                                const std::filesystem::path& program,
                                                std::string_view icon_png, bool in_menu) {
  const auto local = platform::local_dir();
  const auto icon = user_icon_path();
  if (!local || !icon) return Err("HOME is not set");
  DesktopRegistration done;
  if (!icon_png.empty()) {
    auto written = write_if_changed(*icon, icon_png);
    if (!written) return std::move(written).take_error();
    done.icon_written = *written;
  }
  auto written = write_if_changed(*local / "applications" / "lumenhold.desktop",
                                  url_scheme_desktop_entry(scheme, program, in_menu));
  if (!written) return std::move(written).take_error();
  done.entry_written = *written;
  if (done.entry_written) {
    // Best effort: a desktop without xdg-utils still has the entry.
    (void)platform::spawn_detached(
        {"xdg-mime", "default", "lumenhold.desktop", "x-scheme-handler/" + std::string(scheme)});
  }
  return done;
}

void handle_deep_link_url(const std::string& url, const foundation::EventSink& events) {
  // The link itself is never logged: it may carry a key.
  deeplink::handle_deep_link(url, tool_descriptors(), events);
}

void StartupLinkGate::hold(std::vector<std::string> links) {
  std::unique_lock lock(mutex_);
  for (auto& link : links) links_.push_back(std::move(link));
  release_if_open(std::move(lock));
}

void StartupLinkGate::delay_passed() {
  std::unique_lock lock(mutex_);
  delay_passed_ = true;
  release_if_open(std::move(lock));
}

void StartupLinkGate::page_listens(std::string_view event) {
  if (event != kDeepLinkImportEvent) return;
  std::unique_lock lock(mutex_);
  listening_ = true;
  release_if_open(std::move(lock));
}

void StartupLinkGate::release_if_open(std::unique_lock<std::mutex> lock) {
  if (!delay_passed_ || !listening_ || links_.empty()) return;
  std::vector<std::string> links;
  links.swap(links_);
  lock.unlock();
  for (const std::string& link : links) deliver_(link);
}

// The gates outlive the router while a start-up delay still runs; the
// router's end takes the pages and the window from them.
struct DeepLinkRouter::State {
  State(foundation::EventSink events_to_pages, std::function<void()> focus_window)
      : events(std::move(events_to_pages)),
        focus(std::move(focus_window)),
        // A start-up link brings the window forward; a later launch's links
        // come with a focus of their own.
        startup([this](const std::string& url) { deliver(url, true); }),
        // No start-up delay for them: the program is long up.
        later([this](const std::string& url) { deliver(url, false); }) {
    later.delay_passed();
  }

  void deliver(const std::string& url, bool with_focus) {
    foundation::EventSink to_pages;
    std::function<void()> to_front;
    {
      std::lock_guard lock(mutex);
      to_pages = events;
      if (with_focus) to_front = focus;
    }
    handle_deep_link_url(url, to_pages);
    if (to_front) to_front();
  }

  std::mutex mutex;
  foundation::EventSink events;
  std::function<void()> focus;
  StartupLinkGate startup;
  StartupLinkGate later;
};

DeepLinkRouter::DeepLinkRouter(foundation::EventSink events, std::function<void()> focus)
    : state_(std::make_shared<State>(std::move(events), std::move(focus))) {}

DeepLinkRouter::~DeepLinkRouter() {
  std::lock_guard lock(state_->mutex);
  state_->events = nullptr;
  state_->focus = nullptr;
}

void DeepLinkRouter::open_startup(std::vector<std::string> links) {
  state_->startup.hold(std::move(links));
  std::thread([state = state_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    state->startup.delay_passed();
  }).detach();
}

void DeepLinkRouter::open_later(std::vector<std::string> links) {
  state_->later.hold(std::move(links));
}

void DeepLinkRouter::page_listens(std::string_view event) {
  state_->startup.page_listens(event);
  state_->later.page_listens(event);
}

}  // namespace lumenhold::shell
