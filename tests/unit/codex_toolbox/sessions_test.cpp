/*
 * Runs sync, trash, restore and select against thread files and an index in a temporary Codex
 * home. Sync copies the index into the stored thread list, trash and restore move ids in and out
 * of the recycle list, and select picks the thread for remote control. Each successful call
 * returns a snapshot that hides trashed threads, while the stored state still holds them, so the
 * tests look at both. The returned error texts are compared word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_toolbox/sessions.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "toolbox_test_support.h"

namespace lumenhold::codex_toolbox {
namespace {

using testing::read_file;

class Sessions : public testing::ToolboxTest {
 protected:
  template <class Records>
  static std::vector<std::string> ids(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
  }
  // A braced list cannot be a macro argument by itself, so this wraps it in a call for EXPECT_EQ.
  static std::vector<std::string> v(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
  }
  // On failure the error is recorded and an empty snapshot returned, so the test runs on to its
  // own checks instead of dereferencing an error.
  ToolboxSnapshot synced() {
    auto s = sync_codex_sessions_body();
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? *s : ToolboxSnapshot{};
  }
};

TEST_F(Sessions, SyncTakesTheIndexNewestFirst) {
  foundation::ScopedClock clock([] { return 1'765'800'000'123ull; });
  thread("A", "old", "C:\\work\\a");
  thread("B", "b", "/work/b");
  // A second index entry for A, written after B. It replaces the name old and moves A to the
  // front; without it B would be the newest.
  index_thread("A", "new");
  const ToolboxSnapshot s = synced();
  EXPECT_EQ(ids(s.synced_codex_threads), v({"A", "B"}));
  EXPECT_EQ(s.synced_codex_threads[0].thread_name, "new");
  EXPECT_EQ(s.synced_codex_threads[0].session_file, "sessions/2026/12/01/rollout-A.jsonl");
  EXPECT_EQ(s.synced_codex_threads[0].last_user_message, "question A");
  // The fixed clock's milliseconds, kept as decimal text.
  EXPECT_EQ(s.session_sync.last_synced_at, "1765800000123");
  EXPECT_EQ(s.session_sync.total, 2u);
  // Nothing was selected before, so the first thread of the list is taken.
  EXPECT_EQ(s.selected_mobile_thread_id, "A");
  EXPECT_EQ(s.mobile_remote.active_thread_name, "new");
  EXPECT_TRUE(s.codex_threads.empty());
}

TEST_F(Sessions, SyncKeepsTwoHundred) {
  // t0 is the oldest and t204 the newest. Keeping the newest 200 leaves t204 down to t5 and drops
  // t0 to t4.
  for (int i = 0; i < 205; ++i) {
    const std::string id = "t" + std::to_string(i);
    index_thread(id, id);
    rollout("rollout-" + id + "-x.jsonl", "");
  }
  const ToolboxSnapshot s = synced();
  ASSERT_EQ(s.synced_codex_threads.size(), 200u);
  EXPECT_EQ(s.synced_codex_threads.front().id, "t204");
  EXPECT_EQ(s.synced_codex_threads.back().id, "t5");
}

TEST_F(Sessions, SyncWithoutAnIndexEmptiesListAndSelection) {
  thread("A", "a", "/a");
  synced();
  // A missing index is no failure: the sync succeeds with an empty list, replaces the earlier one
  // and still stamps its time.
  std::filesystem::remove(codex_home() / "session_index.jsonl");
  const ToolboxSnapshot s = synced();
  EXPECT_TRUE(s.synced_codex_threads.empty());
  EXPECT_EQ(s.selected_mobile_thread_id, "");
  EXPECT_EQ(s.mobile_remote.active_thread_id, "");
  EXPECT_EQ(s.session_sync.total, 0u);
  EXPECT_FALSE(s.session_sync.last_synced_at.empty());
}

TEST_F(Sessions, TrashHidesRestorePutsBack) {
  thread("A", "a", "/a");
  thread("B", "b", "/b");
  thread("C", "c", "/c");
  index_thread("A", "a");  // A newest, then C, B
  synced();
  // Kept for the comparison at the end of the test, because trashing and restoring may change only
  // the toolbox state and never Codex's own files.
  const std::string rollout_before =
      read_file(codex_home() / "sessions/2026/12/01/rollout-A.jsonl");
  const std::string index_before = read_file(codex_home() / "session_index.jsonl");

  // Both texts trim to A, so a single record is expected in the recycle list.
  auto trashed = trash_codex_sessions_body(v({" A ", "A"}));
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(ids(trashed->trashed_codex_threads), v({"A"}));
  EXPECT_EQ(ids(trashed->synced_codex_threads), v({"C", "B"}));
  // A was selected until now. Once it is hidden, the selection moves to the first thread still
  // visible.
  EXPECT_EQ(trashed->selected_mobile_thread_id, "C");
  EXPECT_EQ(trashed->mobile_remote.active_thread_id, "C");
  EXPECT_EQ(trashed->session_sync.total, 2u);
  EXPECT_FALSE(trashed->trashed_codex_threads[0].deleted_at.empty());
  // Stored, the thread is still synced; the recycle list hides it.
  EXPECT_EQ(ids(load_toolbox_state().synced_codex_threads), v({"A", "C", "B"}));

  // A is already in the recycle list, so there is nothing left to move. A list that is empty or
  // holds only blanks gives a different error, the one for no choice at all.
  EXPECT_EQ(trash_codex_sessions_body(v({"A"})).error(), "没有找到可移入回收站的会话");
  EXPECT_EQ(trash_codex_sessions_body({}).error(), "请至少选择一条会话");
  EXPECT_EQ(trash_codex_sessions_body(v({"  ", ""})).error(), "请至少选择一条会话");
  EXPECT_EQ(restore_codex_sessions_body(v({"zzz"})).error(), "没有找到可恢复的会话");
  EXPECT_EQ(restore_codex_sessions_body({}).error(), "请至少选择一条待恢复会话");

  // A resync keeps it trashed.
  EXPECT_EQ(ids(synced().synced_codex_threads), v({"C", "B"}));

  auto restored = restore_codex_sessions_body(v({"A "}));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(ids(restored->synced_codex_threads), v({"A", "C", "B"})) << "back in its place";
  EXPECT_TRUE(restored->trashed_codex_threads.empty());
  EXPECT_EQ(restored->session_sync.total, 3u);
  // The files must be byte for byte what they were before the trashing.
  EXPECT_EQ(read_file(codex_home() / "sessions/2026/12/01/rollout-A.jsonl"), rollout_before);
  EXPECT_EQ(read_file(codex_home() / "session_index.jsonl"), index_before);
}

TEST_F(Sessions, TrashFindsUnsyncedThreadsAndRestoreAppendsThem) {
  thread("A", "a", "/a");
  synced();
  thread("N", "n", "/n");  // in the index but not synced
  // An id that matches nothing is passed over as long as another one is found; only a call that
  // finds none fails.
  auto t = trash_codex_sessions_body(v({"N", "unknown"}));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(ids(t->trashed_codex_threads), v({"N"}));
  EXPECT_EQ(t->trashed_codex_threads[0].cwd, "/n");
  // Trashing N did not add it to the synced list, so it has no former place there and the restore
  // puts it at the end.
  EXPECT_EQ(ids(load_toolbox_state().synced_codex_threads), v({"A"}));
  auto r = restore_codex_sessions_body(v({"N"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(r->synced_codex_threads), v({"A", "N"}));
}

TEST_F(Sessions, TrashingEveryVisibleThreadClearsTheSelection) {
  thread("A", "a", "/a");
  synced();
  auto t = trash_codex_sessions_body(v({"A"}));
  ASSERT_TRUE(t);
  // With no visible thread to fall back on, the selection and the remote's active name are both
  // emptied.
  EXPECT_EQ(t->selected_mobile_thread_id, "");
  EXPECT_EQ(t->mobile_remote.active_thread_name, "");
}

TEST_F(Sessions, SelectThread) {
  thread("A", "a", "/a");
  thread("B", "b", "/b");
  EXPECT_EQ(select_mobile_thread_body(" ").error(), "请选择要控制的会话");
  EXPECT_EQ(select_mobile_thread_body("zzz").error(), "会话未找到，请先同步本地历史");
  // Nothing synced: found among the index's threads and saved, but not visible.
  auto unsynced = select_mobile_thread_body("A");
  ASSERT_TRUE(unsynced);
  // The snapshot reports a selection only for a visible thread, so this one reads as empty until
  // the sync below.
  EXPECT_EQ(unsynced->selected_mobile_thread_id, "");
  synced();
  auto s = select_mobile_thread_body(" A ");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->selected_mobile_thread_id, "A");
  EXPECT_EQ(s->mobile_remote.active_thread_name, "a");
}

TEST(SessionIds, CollectAndTake) {
  // Trimming comes before the check for duplicates and blanks, so four texts shrink to one id.
  const IdSet set = collect_trimmed_ids({" a ", "a", "", "   "});
  EXPECT_EQ(set, IdSet{"a"});
  std::vector<TrashedCodexThreadRecord> trashed = {{"x", "", "", "", "", "", "", "1"},
                                                   {"a", "A", "", "", "", "", "", "2"},
                                                   {"y", "", "", "", "", "", "", "3"}};
  // Takes the matches out of the list it is given. The returned record has lost its deletion time,
  // and the records left behind keep their order.
  const auto taken = take_trashed_by_ids(trashed, set);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], (CodexThreadRecord{"a", "A", "", "", "", "", ""}));
  ASSERT_EQ(trashed.size(), 2u);
  EXPECT_EQ(trashed[0].id, "x");
  EXPECT_EQ(trashed[1].id, "y");
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
