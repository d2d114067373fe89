/*
 * Carries out sync, trash, restore and mobile selection on the stored toolbox state. The bodies
 * that take ids trim them first and refuse empty input before touching the state; the change
 * itself is a callback given to update_toolbox_state, and then_snapshot turns the outcome into an
 * error or a new snapshot. Whoever changes the synced or trashed list must afterwards call
 * sync_selected_mobile_thread and recount_visible, so that the selection and total follow the
 * lists.
 */
#include "codex_toolbox/sessions.h"

#include <unordered_map>

#include "codex_toolbox/state_store.h"
#include "codex_toolbox/threads.h"
#include "foundation/clock.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {

namespace {

void recount_visible(ToolboxState& state) {
  state.session_sync.total = visible_synced_threads(state).size();
}

// The update is this function's argument, so it has finished before the snapshot is built; a
// failed one passes its error on and builds none.
Result<ToolboxSnapshot> then_snapshot(Status saved) {
  if (!saved) return std::move(saved).take_error();
  return build_codex_toolbox_snapshot();
}

}  // namespace

// The set has no fixed order, so the order in which the caller gave the ids is lost.
IdSet collect_trimmed_ids(std::vector<std::string> ids) {
  IdSet out;
  for (std::string& id : ids) {
    std::string trimmed = foundation::trim(id);
    if (!trimmed.empty()) out.insert(std::move(trimmed));
  }
  return out;
}

// Every record with a matching id is taken, duplicates included; the others are moved to a new
// list in their old order.
std::vector<CodexThreadRecord> take_trashed_by_ids(std::vector<TrashedCodexThreadRecord>& trashed,
                                                   const IdSet& ids) {
  std::vector<CodexThreadRecord> taken;
  std::vector<TrashedCodexThreadRecord> kept;
  for (TrashedCodexThreadRecord& record : trashed) {
    if (ids.contains(record.id)) {
      taken.push_back(trashed_to_thread_record(record));
    } else {
      kept.push_back(std::move(record));
    }
  }
  trashed = std::move(kept);
  return taken;
}

Result<ToolboxSnapshot> sync_codex_sessions_body() {
  // Codex's files are read before the lock: the walk can take a while and
  // needs nothing of the state.
  std::vector<CodexThreadRecord> threads = read_codex_threads(kSyncThreadLimit);
  return then_snapshot(update_toolbox_state([&](ToolboxState& state) -> Status {
    // Replaces the synced list as a whole and leaves the trashed list alone. The records are moved
    // out of the captured vector, so this callback is good for one run.
    state.synced_codex_threads = std::move(threads);
    sync_selected_mobile_thread(state);
    state.session_sync.last_synced_at = foundation::now_millis_string();
    recount_visible(state);
    return Ok();
  }));
}

Result<ToolboxSnapshot> trash_codex_sessions_body(std::vector<std::string> thread_ids) {
  const IdSet ids = collect_trimmed_ids(std::move(thread_ids));
  if (ids.empty()) return Err("请至少选择一条会话");
  // Reads up to 500 threads, against 200 for a sync, so a thread that isn't on the synced list can
  // still be found.
  const std::vector<CodexThreadRecord> fresh = read_codex_threads(kTrashThreadLimit);
  return then_snapshot(update_toolbox_state([&](ToolboxState& state) -> Status {
    // The synced record wins over the freshly read one.
    std::unordered_map<std::string, const CodexThreadRecord*> known;
    for (const CodexThreadRecord& r : state.synced_codex_threads) known.emplace(r.id, &r);
    for (const CodexThreadRecord& r : fresh) known.emplace(r.id, &r);
    const std::string stamp = foundation::now_millis_string();
    IdSet trashed;
    for (const TrashedCodexThreadRecord& t : state.trashed_codex_threads) {
      if (!foundation::trim(t.id).empty()) trashed.insert(t.id);
    }
    std::vector<TrashedCodexThreadRecord> moved;
    for (const std::string& id : ids) {
      // Ids already in the recycle list, and below those unknown to both lists, are skipped; the
      // call fails only if nothing is left to move.
      if (trashed.contains(id)) continue;
      auto it = known.find(id);
      if (it == known.end()) continue;
      moved.push_back(to_trashed(*it->second, stamp));
      trashed.insert(id);
    }
    if (moved.empty()) return Err("没有找到可移入回收站的会话");
    // Only the trashed list grows; the synced list keeps its own record of the thread.
    for (TrashedCodexThreadRecord& t : moved) state.trashed_codex_threads.push_back(std::move(t));
    sync_selected_mobile_thread(state);
    recount_visible(state);
    return Ok();
  }));
}

Result<ToolboxSnapshot> restore_codex_sessions_body(std::vector<std::string> thread_ids) {
  const IdSet ids = collect_trimmed_ids(std::move(thread_ids));
  if (ids.empty()) return Err("请至少选择一条待恢复会话");
  return then_snapshot(update_toolbox_state([&](ToolboxState& state) -> Status {
    std::vector<CodexThreadRecord> restored = take_trashed_by_ids(state.trashed_codex_threads, ids);
    if (restored.empty()) return Err("没有找到可恢复的会话");
    IdSet synced;
    for (const CodexThreadRecord& r : state.synced_codex_threads) synced.insert(r.id);
    for (CodexThreadRecord& r : restored) {
      // A thread still on the synced list keeps that record and the restored copy is dropped; two
      // trashed records of one id add a single thread.
      if (synced.insert(r.id).second) state.synced_codex_threads.push_back(std::move(r));
    }
    sync_selected_mobile_thread(state);
    recount_visible(state);
    return Ok();
  }));
}

Result<ToolboxSnapshot> select_mobile_thread_body(std::string_view thread_id) {
  const std::string id = foundation::trim(thread_id);
  if (id.empty()) return Err("请选择要控制的会话");
  return then_snapshot(update_toolbox_state([&](ToolboxState& state) -> Status {
    std::vector<CodexThreadRecord> candidates = state.synced_codex_threads;
    // Read only when nothing has been synced. The threads found serve this lookup and are not
    // stored as the synced list.
    if (candidates.empty()) candidates = read_codex_threads(kSyncThreadLimit);
    for (const CodexThreadRecord& r : candidates) {
      if (r.id != id) continue;
      // The selected id, the remote's active id and its name are set together from one record, so
      // they agree.
      state.selected_mobile_thread_id = r.id;
      state.mobile_remote.active_thread_id = r.id;
      state.mobile_remote.active_thread_name = r.thread_name;
      return Ok();
    }
    return Err("会话未找到，请先同步本地历史");
  }));
}

}  // namespace lumenhold::codex_toolbox
