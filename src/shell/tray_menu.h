// The tray menu as plain data, and the tray's switching.
//
// The menu is rebuilt whole from the tools' stores after every store save; the
// host turns the model into its own menu on its UI thread. A click on a
// profile switches that tool on a thread of its own, through the same switch
// routine as the page's switch button; the switches take their tools' switch
// locks themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/app_state.h"
#include "foundation/events.h"
#include "platform/result.h"
#include "profiles/tool.h"

namespace lumenhold::shell {

using TrayProfileEntry = profiles::ProfileEntry;

// One tool with a tray submenu. An absent store is a `load` that returns
// nothing.
struct TrayTool {
  std::string key;    // "claude", ...: goes into ids and log lines
  std::string title;  // the submenu's text
  std::function<std::vector<TrayProfileEntry>()> load;
  std::function<Status(foundation::AppState& state, const std::string& profile_id,
                       const foundation::EventSink& events)>
      switch_to;
};

// The tray's view of tool_descriptors() (shell/tools.h): the in_tray tools, in order.
const std::vector<TrayTool>& tray_tools();

struct TrayMenuItem {
  enum class Kind { kSubmenu, kSeparator, kItem, kCheckItem };

  TrayMenuItem() = default;
  TrayMenuItem(Kind k, std::string i = {}, std::string t = {}, bool on = true, bool check = false,
               std::vector<TrayMenuItem> items = {})
      : kind(k),
        id(std::move(i)),
        text(std::move(t)),
        enabled(on),
        checked(check),
        children(std::move(items)) {}

  Kind kind = Kind::kItem;
  std::string id;  // empty for submenus and separators
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;  // submenus only

  bool operator==(const TrayMenuItem&) const = default;
};

inline constexpr std::string_view kTraySwitchPrefix = "tray-switch:";
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayQuitId = "quit";

// A profile name as the menu shows it: past kTrayNameChars characters, the
// first kTrayNameChars - 1 and "…" (the rule of the page's switch overlay), so
// the menu stays narrow; a multi-byte character is never split.
inline constexpr std::size_t kTrayNameChars = 60;
std::string tray_profile_label(std::string_view name);

// The root menu's items: the tools' submenus, a separator, "show", "quit".
std::vector<TrayMenuItem> build_tray_menu(std::span<const TrayTool> tools);

struct TraySwitchTarget {
  std::string key;
  std::string profile_id;  // may itself contain ":"
};
// "tray-switch:{key}:{id}", split at the first ":" after the prefix; nothing
// for any other id or a rest without ":".
std::optional<TraySwitchTarget> parse_tray_switch_id(std::string_view id);

// One tray switch, as its thread runs it: its progress goes to `events`, the
// outcome is logged and the menu is rebuilt through `refresh` after a success
// and a failure alike.
void switch_from_tray(std::span<const TrayTool> tools, foundation::AppState& state,
                      const TraySwitchTarget& target, const std::function<void()>& refresh,
                      const foundation::EventSink& events = {});

// The tray's switch threads, counted so that quitting can wait for them.
class TraySwitches {
 public:
  // Runs `work` on a new detached thread. False when no thread could be
  // started (then `work` did not run).
  bool start(std::function<void()> work);

  // Waits until no switch thread runs, or until `timeout`; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);

  int running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace lumenhold::shell
