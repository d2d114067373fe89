// One profile tool as the rest of the program sees it: the tray, the backups,
// a switch started from outside the page, the deep-link import, the health
// check, the plain-key migration and the start-up recovery all ask a tool
// only through its descriptor. Each tool area builds its own; the shell keeps
// the one list of them (shell/tools.h) and hands it to whatever walks it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/app_state.h"
#include "foundation/events.h"
#include "platform/result.h"
#include "profiles/backups.h"
#include "profiles/input_rules.h"
#include "profiles/link_import.h"
#include "profiles/profile_store.h"
#include "profiles/transfer.h"

namespace lumenhold::profiles {

struct ProfileEntry {
  std::string id;
  std::string name;
  bool active = false;
  bool operator==(const ProfileEntry&) const = default;
};

// A stored profile as the features that act on every tool read it.
struct ProfileSummary {
  std::string id;
  std::string name;
  std::string base_url;  // where the profile's requests go (a tool's default filled in)
  std::string api_key;
  bool active = false;
};

// What a deep link may do with the tool's store.
struct LinkImport {
  bool legacy = false;  // "lumenhold://import/profile?app=<key>" adds
  bool v1 = false;      // "lumenhold://v1/import?…&app=<key>" adds or overwrites
  // Adds a profile named `name` from the payload; the stored name. Errors: the
  // tool's add. Never sets what the import dialog does not show.
  std::function<Result<std::string>(const std::string& name, const LinkPayload& payload)> add;
  // Replaces the import's fields of the confirmed profile (still this id and
  // name) under the store's lock. Errors: kLinkTargetChanged, the tool's checks.
  std::function<Status(const std::string& id, const std::string& name, const LinkPayload& payload)>
      overwrite;
};

// For a tool no link may target: both forms off, and both operations refuse
// with "不支持的目标应用：{key}".
LinkImport no_link_import(const std::string& key);

// A store loaded for the plain-key migration, saved again later by its own
// saver so its keys are encrypted.
struct KeyResave {
  std::string subject;                    // names the store in the log: its file
  std::optional<std::string> unreadable;  // the read's error: skipped, left as it is
  std::function<Status()> save;
};

struct ToolDescriptor {
  std::string key;    // "claude", …: tray ids, link targets, health rows, log lines
  std::string title;  // "Claude", …: the tray submenu, import sentences, log lines
  bool in_tray = true;
  // The store's file in the data directory; the switch journal names it.
  std::string store_file;
  // Where the passes over every store (health check, key migration) take this
  // tool: ascending.
  int store_order = 0;
  // The add and update rules of the tool's row; null when its store keeps
  // rules of its own.
  const InputRules* input_rules = nullptr;
  // The stored profiles in order, read without writing a repair back.
  std::function<std::vector<ProfileSummary>()> summaries;
  // Whether the health check probes the profiles.
  bool health_checked = true;
  LinkImport links;
  // Loads the store for the key migration.
  std::function<KeyResave()> load_for_key_resave;
  // The tool's switch, with its own switch lock; shared cancel flag in state.
  // Its progress events go to `events` (nowhere when empty).
  std::function<Status(foundation::AppState& state, const std::string& profile_id,
                       const foundation::EventSink& events)>
      switch_to;
  ToolBackups backups;
  // Hands the store what each of its saves ends with (ProfileStore::notify_saves_to).
  std::function<void(std::function<void()> notice)> notify_saves;
  // Start-up work of the tool, run by the shell's setup step in list order.
  std::function<void()> on_startup;
  // Marks exactly these profiles active in the store (a crashed switch's
  // recovery).
  std::function<Status(const std::vector<std::string>& ids)> mark_active;
  // The tool's own files the program writes (start-up removes the temp files
  // an interrupted write left beside them).
  std::function<std::vector<std::filesystem::path>()> own_files;
  // The store's part of the profile export and import; none: left out.
  std::optional<StoreTransfer> transfer;
};

// The tray entries of a tool.
std::vector<ProfileEntry> entries_of(const ToolDescriptor& tool);

// The tool of `key`, or null.
const ToolDescriptor* find_tool(std::span<const ToolDescriptor> tools, std::string_view key);

// The tools by store_order (the list's order among equals).
std::vector<const ToolDescriptor*> in_store_order(std::span<const ToolDescriptor> tools);

// A tool's start-up that has nothing to do.
inline void no_startup_step() {}

// The summaries of a store: id, name, base URL, key, active mark.
template <class D, class R>
std::function<std::vector<ProfileSummary>()> summaries_of(const ProfileStore<D, R>& store) {
  return [&store] {
    const D doc = store.load_read_only();
    std::vector<ProfileSummary> out;
    for (const R& r : doc.*(store.layout().mapping.list))
      out.push_back({r.id, r.name, r.base_url, r.api_key, r.is_active});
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

// notify_saves for a store.
template <class D, class R>
std::function<void(std::function<void()>)> notify_saves_of(const ProfileStore<D, R>& store) {
  return [&store](std::function<void()> notice) { store.notify_saves_to(std::move(notice)); };
}

// The key migration's load of a store, re-saved through `save` (the tool's
// own saver, which also refreshes what a save refreshes).
template <class D, class R>
std::function<KeyResave()> key_resave_of(const ProfileStore<D, R>& store,
                                         Status (*save)(const D&)) {
  return [&store, save] {
    auto loaded = store.load_checked();
    KeyResave out;
    out.subject = store.layout().file_name;
    if (loaded.state == foundation::LoadState::kUnreadable) {
      out.unreadable = loaded.error;
      return out;
    }
    out.save = [doc = std::move(loaded.value), save] { return save(doc); };
    return out;
  };
}

// Overwrites the confirmed profile of a store under its lock: `change` gets a
// copy, which replaces the record only when it returns Ok.
template <class D, class R, class Change>
Status overwrite_confirmed(const ProfileStore<D, R>& store, const std::string& id,
                           const std::string& name, Change change) {
  return store.update([&](D& doc) -> Status {
    auto& list = doc.*(store.layout().mapping.list);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const R& r) { return r.id == id && r.name == name; });
    if (it == list.end()) return Err(kLinkTargetChanged);
    R copy = *it;
    if (Status ok = change(copy); !ok) return ok;
    *it = std::move(copy);
    return Ok();
  });
}

// The parts every tool with a profile store shares: its store file, summaries,
// the active marks a crash recovery puts back, the key migration's load, and
// the store's backup entry (`prefix` names the copies). The tool adds the rest.
template <class D, class R>
ToolDescriptor store_tool(std::string key, std::string title, std::string prefix,
                          const ProfileStore<D, R>& store, Status (*save)(const D&)) {
  ToolDescriptor t;
  t.key = key;
  t.title = std::move(title);
  t.store_file = store.layout().file_name;
  t.summaries = summaries_of(store);
  t.mark_active = mark_active_of(store);
  t.load_for_key_resave = key_resave_of(store, save);
  t.notify_saves = notify_saves_of(store);
  t.backups.store = BackupStore{std::move(key),
                                std::move(prefix),
                                store.layout().file_name,
                                [&store](std::string_view text) { return store.check(text); },
                                &store.mutex(),
                                /*records=*/{}};
  return t;
}

// The tool's part of the profile export and import (store_transfer) and the
// same add rules over a dated backup before it is restored.
template <class D, class R>
void attach_store_transfer(
    ToolDescriptor& t, const ProfileStore<D, R>& store, std::string member,
    std::function<Result<R>(const R&)> added,
    std::function<Result<StoreImportCount>(const std::vector<R>&)> append = {}) {
  if (t.backups.store) t.backups.store->records = records_check(store, t.title, added);
  t.transfer =
      store_transfer(store, std::move(member), t.title, std::move(added), std::move(append));
}

// Registers what the descriptor contributes to the layers below (its backups)
// and hands its store `saved` (the tray refresh; empty: nothing after a save).
inline void install_tool(const ToolDescriptor& tool, std::function<void()> saved = {}) {
  register_backups(tool.backups);
  if (tool.notify_saves) tool.notify_saves(std::move(saved));
}

}  // namespace lumenhold::profiles
