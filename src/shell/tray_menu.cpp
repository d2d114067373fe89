/*
 * Turns the tools' profiles into a plain menu tree and carries a clicked id back to a switch. The
 * ids link the two halves: build_tool_submenu writes tool key and profile id into each row,
 * parse_tray_switch_id splits them again, and switch_from_tray looks the key up in the same kind
 * of list. TraySwitches counts the threads doing this work under one mutex.
 */
#include "shell/tray_menu.h"

#include <thread>

#include "foundation/log.h"
#include "foundation/text.h"

namespace lumenhold::shell {

std::string tray_profile_label(std::string_view name) {
  if (foundation::char_count(name) <= kTrayNameChars) return std::string(name);
  // The ellipsis takes the last place: 60 characters stay as they are, while 61 become 59 plus
  // "…", again 60.
  return foundation::truncate_chars(name, kTrayNameChars - 1) + "…";
}

namespace {

TrayMenuItem build_tool_submenu(const TrayTool& tool) {
  const std::vector<TrayProfileEntry> entries =
      tool.load ? tool.load() : std::vector<TrayProfileEntry>{};
  TrayMenuItem submenu{TrayMenuItem::Kind::kSubmenu, {}, tool.title};
  for (const TrayProfileEntry& e : entries) {
    // The first active entry names the submenu, as in "Claude · Work"; any further active one
    // would only get its check mark.
    if (e.active) {
      submenu.text = tool.title + " · " + tray_profile_label(e.name);
      break;
    }
  }
  for (const TrayProfileEntry& e : entries) {
    submenu.children.push_back({TrayMenuItem::Kind::kCheckItem,
                                std::string(kTraySwitchPrefix) + tool.key + ":" + e.id,
                                tray_profile_label(e.name), true, e.active});
  }
  if (entries.empty()) {
    // A disabled row whose prefix differs from kTraySwitchPrefix, so its id can never parse as a
    // switch.
    submenu.children.push_back(
        {TrayMenuItem::Kind::kItem, "tray-empty:" + tool.key, "暂无配置", false, false});
  }
  return submenu;
}

}  // namespace

std::vector<TrayMenuItem> build_tray_menu(std::span<const TrayTool> tools) {
  std::vector<TrayMenuItem> root;
  for (const TrayTool& tool : tools) root.push_back(build_tool_submenu(tool));
  root.push_back({TrayMenuItem::Kind::kSeparator});
  root.push_back({TrayMenuItem::Kind::kItem, std::string(kTrayShowId), "显示主窗口"});
  root.push_back({TrayMenuItem::Kind::kItem, std::string(kTrayQuitId), "退出"});
  return root;
}

std::optional<TraySwitchTarget> parse_tray_switch_id(std::string_view id) {
  if (id.size() < kTraySwitchPrefix.size() ||
      id.substr(0, kTraySwitchPrefix.size()) != kTraySwitchPrefix) {
    return std::nullopt;
  }
  const std::string_view rest = id.substr(kTraySwitchPrefix.size());
  // The first colon ends the key, so "tray-switch:codex:a:b" gives key "codex" and profile id
  // "a:b". Tool keys must therefore contain no colon.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return TraySwitchTarget{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

void switch_from_tray(std::span<const TrayTool> tools, foundation::AppState& state,
                      const TraySwitchTarget& target, const std::function<void()>& refresh,
                      const foundation::EventSink& events) {
  // This error stands unless a tool with a matching key and a switch routine replaces it.
  Status outcome = Err("未知的托盘切换类型: " + target.key);
  for (const TrayTool& tool : tools) {
    if (tool.key == target.key && tool.switch_to) {
      outcome = tool.switch_to(state, target.profile_id, events);
      break;
    }
  }
  if (outcome) {
    foundation::log_info("[tray] 已通过托盘切换 " + target.key + " 配置 " + target.profile_id);
  } else {
    foundation::log_error("[tray] 托盘切换 " + target.key + " 配置 " + target.profile_id +
                          " 失败: " + outcome.error());
  }
  if (refresh) refresh();
}

bool TraySwitches::start(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so a quit right after start() already sees it and waits.
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        foundation::log_error("[tray] 托盘切换线程异常结束");
      }
      // Notified under the lock: a waiter may destroy this object once it sees
      // the count drop.
      std::lock_guard lock(mutex_);
      --running_;
      idle_.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --running_;
    return false;
  }
}

bool TraySwitches::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting and again at the timeout, so an idle object returns
  // true at once.
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

int TraySwitches::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace lumenhold::shell
