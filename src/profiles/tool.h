// One profile tool as the rest of the program sees it: what the tray shows,
// how a switch is started from outside the page, and what the backups copy.
// Each tool area builds its descriptor; the shell keeps the one list of them
// (shell/tools.h) and installs it at start-up.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/app_state.h"
#include "platform/result.h"
#include "profiles/backups.h"
#include "profiles/profile_store.h"

namespace lumenhold::profiles {

struct ProfileEntry {
  std::string id;
  std::string name;
  bool active = false;
  bool operator==(const ProfileEntry&) const = default;
};

struct ToolDescriptor {
  std::string key;    // "claude", …: goes into tray ids and log lines
  std::string title;  // the tray submenu's text
  // The stored profiles in order; empty while the tool has no store here.
  std::function<std::vector<ProfileEntry>()> entries;
  // The tool's switch, with its own switch lock; shared cancel flag in state.
  std::function<Status(foundation::AppState& state, const std::string& profile_id)> switch_to;
  ToolBackups backups;
  // Start-up work of the tool, run by the shell's setup step; may be empty.
  std::function<void()> on_startup;
  // Marks exactly these profiles active in the store (a crashed switch's
  // recovery); may be empty.
  std::function<Status(const std::vector<std::string>& ids)> mark_active;
};

// The tray entries of a store, read without writing a repair back.
template <class D, class R>
std::function<std::vector<ProfileEntry>()> entries_of(const ProfileStore<D, R>& store) {
  return [&store] {
    const D doc = store.load_read_only();
    std::vector<ProfileEntry> out;
    for (const R& r : doc.*(store.layout().mapping.list))
      out.push_back({r.id, r.name, r.is_active});
    return out;
  };
}

// mark_active for a store: saves only when a mark changes.
template <class D, class R>
std::function<Status(const std::vector<std::string>&)> mark_active_of(
    const ProfileStore<D, R>& store) {
  return [&store](const std::vector<std::string>& ids) -> Status {
    std::lock_guard lock(store.mutex());
    D doc = store.load();
    bool changed = false;
    for (R& r : doc.*(store.layout().mapping.list)) {
      const bool active = std::find(ids.begin(), ids.end(), r.id) != ids.end();
      changed = changed || r.is_active != active;
      r.is_active = active;
    }
    return changed ? store.save(doc) : Ok();
  };
}

// The parts every tool with a profile store shares: its tray entries, the
// active marks a crash recovery puts back, and the store's backup entry
// (`prefix` names the copies). The tool adds its switch and runtime files.
template <class D, class R>
ToolDescriptor store_tool(std::string key, std::string title, std::string prefix,
                          const ProfileStore<D, R>& store) {
  ToolDescriptor t;
  t.key = key;
  t.title = std::move(title);
  t.entries = entries_of(store);
  t.mark_active = mark_active_of(store);
  t.backups.store =
      BackupStore{std::move(key), std::move(prefix), store.layout().file_name,
                  [&store](std::string_view text) { return store.check(text); }, &store.mutex()};
  return t;
}

// Registers what the descriptor contributes to the layers below (its backups).
inline void install_tool(const ToolDescriptor& tool) { register_backups(tool.backups); }

}  // namespace lumenhold::profiles
