// Session sync, trash and restore: the toolbox's own list of Codex threads
// and its recycle list. These change the toolbox state only; no Codex file
// is ever moved, edited or deleted. Each body loads, changes and saves under
// the store's lock (update_toolbox_state) and answers with a fresh snapshot.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {

inline constexpr std::size_t kSyncThreadLimit = 200;
inline constexpr std::size_t kTrashThreadLimit = 500;

using IdSet = std::unordered_set<std::string>;

// Each id trimmed; empty ones dropped; equal ones once.
IdSet collect_trimmed_ids(std::vector<std::string> ids);

// Removes from `trashed` every record whose id is in `ids` and returns them
// as thread records, in list order.
std::vector<CodexThreadRecord> take_trashed_by_ids(std::vector<TrashedCodexThreadRecord>& trashed,
                                                   const IdSet& ids);

// Errors: the save's text.
Result<ToolboxSnapshot> sync_codex_sessions_body();
// Errors: "请至少选择一条会话", "没有找到可移入回收站的会话", the save's text.
Result<ToolboxSnapshot> trash_codex_sessions_body(std::vector<std::string> thread_ids);
// Errors: "请至少选择一条待恢复会话", "没有找到可恢复的会话", the save's text.
Result<ToolboxSnapshot> restore_codex_sessions_body(std::vector<std::string> thread_ids);
// Errors: "请选择要控制的会话", "会话未找到，请先同步本地历史", the save's text.
Result<ToolboxSnapshot> select_mobile_thread_body(std::string_view thread_id);

}  // namespace lumenhold::codex_toolbox
