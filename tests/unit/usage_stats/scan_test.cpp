/*
 * Runs the usage scan end to end on a temporary home folder that holds transcripts of Claude,
 * Gemini, Grok and Codex. The tests judge a scan by the ids and order of its records, by how many
 * transcript bytes it read, and by what it left in the cache file. The cache entries in memory and
 * the byte counter belong to the process rather than to one test, so the fixture resets the usage
 * state around each test. The cache file is written apart from the scan's answer, so a test must
 * wait for that write before it looks at the file.
 */
#include "usage_stats/usage_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/usage_stats/fixtures.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/scan_cache.h"
#include "usage_stats/walks.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;

// The UUID that ends this name is the one in the Codex request ids expected below.
constexpr const char* kRollout =
    "rollout-2025-08-07T10-20-30-0198a5c4-1111-2222-3333-444455556666.jsonl";

// A running total, so the tests compare two readings and never rely on its absolute value. Equal
// readings mean that the scan between them took its records from a cache.
std::uint64_t bytes_read() { return internal::transcript_bytes_read().load(); }

class ScanTest : public ::testing::Test {
 protected:
  // Entries an earlier test left in memory would otherwise answer for this one. The data directory
  // must exist before the cache file can be written into it.
  ScanTest() {
    reset_usage_state_for_tests();
    fs::create_directories(home_.data_dir());
  }
  // The body runs before home_ is destroyed, so the state is reset while the temporary folder
  // still exists.
  ~ScanTest() override { reset_usage_state_for_tests(); }

  fs::path claude_project() const { return home_.home() / ".claude/projects/-home-u-proj"; }
  fs::path cache_file() const { return home_.data_dir() / kUsageCacheFileName; }

  // Gives each tool one transcript in its own folder: 4 files with 6 Claude, 2 Gemini, 5 Grok and
  // 2 Codex records, 15 in all. Counts and indexes in many tests rest on these numbers.
  void install_all_fixtures() {
    fs::create_directories(claude_project());
    fs::copy_file(kFixtures / "claude_session.jsonl", claude_project() / "s1.jsonl");
    const fs::path gemini = home_.home() / ".gemini/tmp/hash/chats";
    fs::create_directories(gemini);
    fs::copy_file(kFixtures / "session-2025-10-01T10-00-gem1.json",
                  gemini / "session-2025-10-01T10-00-gem1.json");
    const fs::path grok = home_.home() / ".grok/sessions/sess-xyz";
    fs::create_directories(grok);
    fs::copy_file(kFixtures / "grok/sess-xyz/updates.jsonl", grok / "updates.jsonl");
    const fs::path codex = home_.home() / ".codex/sessions/2025/08/07";
    fs::create_directories(codex);
    fs::copy_file(kFixtures / kRollout, codex / kRollout);
  }

  // A scan, and the cache file write it asked for.
  UsageScanResult scan() {
    UsageScanResult r = scan_usage_records(home_.data_dir());
    // Without this wait a check of the cache file could run before the write is done.
    wait_for_usage_cache_write();
    return r;
  }

  // A new process: the in-memory cache is gone, the file stays.
  void restart() { reset_usage_state_for_tests(); }

  // Copies the ids out of the records the result points to, so that ids(scan()) can still be
  // compared after the result is gone.
  static std::vector<std::string> ids(const UsageScanResult& r) {
    std::vector<std::string> out;
    for (const UsageRecord* rec : r.records) out.push_back(rec->request_id);
    return out;
  }

  testing::TempHome home_;
};

TEST_F(ScanTest, NoToolFolders) {
  const UsageScanResult r = scan();
  EXPECT_TRUE(r.records.empty());
  EXPECT_TRUE(r.parse_errors.empty());
  EXPECT_EQ(r.files_scanned, 0u);
  EXPECT_EQ(r.deferred_files, 0u);
  // With no entry to store, the scan asks for no save.
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(ScanTest, AllFourToolsInOrder) {
  install_all_fixtures();
  const UsageScanResult r = scan();
  EXPECT_EQ(r.files_scanned, 4u);
  EXPECT_TRUE(r.parse_errors.empty());
  const std::vector<std::string> got = ids(r);
  // Claude fills indexes 0 to 5, Gemini 6 and 7, Grok 8 to 12 and Codex 13 and 14. The size is
  // asserted first because the lines below index up to 14.
  ASSERT_EQ(got.size(), 6u + 2u + 5u + 2u);
  EXPECT_EQ(got.front(), "session:msg_A");
  EXPECT_EQ(got[6], "gemini_session:gem-1:m1");
  EXPECT_EQ(got[8], "grok_session:sess-xyz:p1:grok-3-mini");
  EXPECT_EQ(got[13], "codex_session:thread-v1:0198a5c4-1111-2222-3333-444455556666:1");
  EXPECT_EQ(got[14], "codex_session:thread-v1:0198a5c4-1111-2222-3333-444455556666:2");
  EXPECT_EQ(r.records[14]->model, "gpt-5-codex");
  EXPECT_EQ(r.records[14]->project, "/home/u/work");
  EXPECT_TRUE(fs::exists(cache_file()));
}

TEST_F(ScanTest, CacheReusedWhileUnchangedAndRenewedOnChange) {
  install_all_fixtures();
  const std::vector<std::string> first = ids(scan());
  const std::uint64_t after_first = bytes_read();
  // Deleting the file leaves the entries in memory alone; if the file is there again later, a scan
  // has saved it.
  fs::remove(cache_file());

  // Unchanged: nothing opened, nothing stored, so no cache file is written.
  EXPECT_EQ(ids(scan()), first);
  EXPECT_EQ(bytes_read(), after_first);
  EXPECT_FALSE(fs::exists(cache_file()));

  // A new modification time with the same size: parsed again and saved.
  const fs::path transcript = claude_project() / "s1.jsonl";
  fs::last_write_time(transcript, fs::last_write_time(transcript) + std::chrono::seconds(5));
  EXPECT_EQ(ids(scan()), first);
  const std::uint64_t size = fs::file_size(transcript);
  // The counter grows by exactly one file size: the touched transcript is read once in full, and
  // the other three still come from memory.
  EXPECT_EQ(bytes_read(), after_first + size);
  EXPECT_TRUE(fs::exists(cache_file()));

  // The same size with a new time is covered above; now a new size with the
  // old time restored.
  const auto t = fs::last_write_time(transcript);
  {
    std::ofstream out(transcript, std::ios::app);
    out << "\n"
        << R"({"type":"assistant","timestamp":"2025-10-02T00:00:00Z","message":{"id":"msg_Z","usage":{"output_tokens":1}}})"
           "\n";
  }
  // Size is now the only sign of change, so a cache that compared times alone would return the old
  // records.
  fs::last_write_time(transcript, t);
  const std::vector<std::string> grown = ids(scan());
  EXPECT_EQ(grown.size(), first.size() + 1);
  // The new record is the seventh of the Claude file, so it takes index 6, where the Gemini
  // records began before.
  EXPECT_EQ(grown[6], "session:msg_Z");  // the fixture's last line had no line feed
}

TEST_F(ScanTest, RestartReadsTheCacheFile) {
  install_all_fixtures();
  const std::vector<std::string> first = ids(scan());
  restart();
  // Taken after restart(), so it does not matter whether the reset touches the counter.
  const std::uint64_t before = bytes_read();
  EXPECT_EQ(ids(scan()), first);
  EXPECT_EQ(bytes_read(), before);  // every file came from the cache file
}

TEST_F(ScanTest, DamagedOrOldCacheFileIsDeletedAndRebuilt) {
  install_all_fixtures();
  const std::vector<std::string> expected = ids(scan());
  // The texts fail in different ways: another version number, text that is not JSON, and an entry
  // object without any fields.
  for (const char* text :
       {"{\"version\":3,\"entries\":{}}", "not json", "{\"version\":4,\"entries\":{\"/x\":{}}}"}) {
    SCOPED_TRACE(text);
    // Entries still in memory would answer the scan, and the damaged text would go unnoticed.
    restart();
    testing::write_file(cache_file(), text);
    const std::uint64_t before = bytes_read();
    const UsageScanResult r = scan();
    EXPECT_EQ(ids(r), expected);
    // A bad cache file is not reported to the caller; parse errors concern transcripts.
    EXPECT_TRUE(r.parse_errors.empty());
    EXPECT_GT(bytes_read(), before);  // parsed everything again
    auto saved = parse_disk_cache(testing::read_file(cache_file()));
    ASSERT_TRUE(saved.ok());
    // One entry for each fixture transcript; the "/x" entry of the third text has not survived.
    EXPECT_EQ(saved->size(), 4u);
  }
}

TEST_F(ScanTest, VanishedFilesLeaveTheCacheAtTheNextSave) {
  install_all_fixtures();
  // Raises the number of cached files from 4 to 5.
  fs::copy_file(claude_project() / "s1.jsonl", claude_project() / "s2.jsonl");
  scan();
  fs::remove(claude_project() / "s2.jsonl");
  scan();  // nothing parsed: no save, the entry stays in memory
  EXPECT_EQ(UsageScanCache::instance().size_for_tests(), 5u);
  // An empty transcript yields no records but still gets a cache entry, and that new entry is what
  // triggers the save.
  testing::write_file(claude_project() / "s3.jsonl", "");
  scan();
  // Still 5, but with other members: s2.jsonl went and s3.jsonl came. The size alone cannot show
  // this, so the saved keys are checked below.
  EXPECT_EQ(UsageScanCache::instance().size_for_tests(), 5u);
  auto saved = parse_disk_cache(testing::read_file(cache_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->count((claude_project() / "s2.jsonl").native()), 0u);
  EXPECT_EQ(saved->count((claude_project() / "s3.jsonl").native()), 1u);
}

TEST_F(ScanTest, FailedSaveKeepsTheOldFileAndIsRetried) {
  install_all_fixtures();
  // The cache file is a link to a folder that is gone: the write is refused
  // and nothing is replaced.
  fs::create_symlink(home_.root() / "gone" / "cache.json", cache_file());
  scan();
  // is_symlink looks at the link itself, while exists follows it to the missing target. Together
  // they show that the link was neither replaced nor written through.
  EXPECT_TRUE(fs::is_symlink(cache_file()));
  EXPECT_FALSE(fs::exists(cache_file()));
  fs::remove(cache_file());
  // All transcripts are unchanged here, so only the memory of the failed save can cause this
  // write.
  scan();  // nothing parsed, yet the save is tried again
  ASSERT_TRUE(fs::is_regular_file(cache_file()));
  EXPECT_TRUE(parse_disk_cache(testing::read_file(cache_file())).ok());
  // Only the cache file is left in the data directory: no temporary file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_.data_dir())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ScanTest, CacheFileIsWrittenAfterTheAnswer) {
  install_all_fixtures();
  // Calls the scan directly because the fixture's scan() would wait for the write; the records are
  // complete before that wait.
  const UsageScanResult r = scan_usage_records(home_.data_dir());
  EXPECT_EQ(r.records.size(), 15u);
  wait_for_usage_cache_write();
  auto saved = parse_disk_cache(testing::read_file(cache_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->size(), 4u);
}

TEST_F(ScanTest, CodexHomeFromTheEnvironment) {
  const fs::path codex_home = home_.root() / "elsewhere-codex";
  // Must stay in scope until the scan below has run, since the scan looks up the Codex folder
  // through this variable.
  testing::ScopedEnv env("CODEX_HOME", codex_home.c_str());
  fs::create_directories(codex_home / "sessions/2025/08/07");
  fs::copy_file(kFixtures / kRollout, codex_home / "sessions/2025/08/07" / kRollout);
  // Rollouts under ~/.codex are not Codex's while CODEX_HOME points elsewhere.
  fs::create_directories(home_.home() / ".codex/sessions/2025/08/07");
  fs::copy_file(kFixtures / kRollout, home_.home() / ".codex/sessions/2025/08/07/other.jsonl");
  const UsageScanResult r = scan();
  // The copy under ~/.codex is not even counted as scanned, so it was left out when files were
  // listed, not dropped later as a duplicate.
  EXPECT_EQ(r.files_scanned, 1u);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0]->app, "codex");
}

TEST_F(ScanTest, UnreadableFilesAreReportedAndRetried) {
  install_all_fixtures();
  fs::create_symlink(home_.root() / "nowhere.jsonl", claude_project() / "dangling.jsonl");
  const UsageScanResult r = scan();
  // The four fixtures plus the dangling link: a file counts as scanned even when it cannot be
  // read.
  EXPECT_EQ(r.files_scanned, 5u);
  ASSERT_EQ(r.parse_errors.size(), 1u);
  // The whole text is compared, so a change to the wording or to the form of the system error
  // breaks this test. Error 2 is ENOENT, from the link's missing target.
  EXPECT_EQ(r.parse_errors[0], (claude_project() / "dangling.jsonl").string() +
                                   ": 无法读取文件元数据: No such file or directory (os error 2)");
  // The failure is not cached as an empty result; the next scan tries the file again and reports
  // it again.
  EXPECT_EQ(scan().parse_errors.size(), 1u);
}

TEST_F(ScanTest, PricedRequestsKeepTheFirstCopyOfARequest) {
  install_all_fixtures();
  // A resumed session repeats the first file's messages.
  fs::copy_file(claude_project() / "s1.jsonl", claude_project() / "s1-resumed.jsonl");
  auto result = priced_usage_requests(home_.data_dir());
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& priced = *result;
  // The scan keeps both copies, 21 records in all; only the priced list drops the 6 repeats and
  // comes to 15.
  EXPECT_EQ(priced->scan.records.size(), 6u + 6u + 2u + 5u + 2u);
  ASSERT_EQ(priced->requests.size(), 6u + 2u + 5u + 2u);
  std::set<std::string> seen;
  // insert() returns false in second for an id already in the set, so a repeated request fails
  // here.
  for (const PricedRequest& p : priced->requests)
    EXPECT_TRUE(seen.insert(p.record->request_id).second);

  const PricedRequest& a = priced->requests[0];
  EXPECT_EQ(a.record->request_id, "session:msg_A");
  ASSERT_TRUE(a.cost);  // claude-sonnet-4-5-20250929 from the document
  const RequestCost expected =
      *compute_request_cost(*lookup_reference_price("claude-sonnet-4-5-20250929"), *a.record);
  EXPECT_DOUBLE_EQ(*a.cost, expected.total());
  EXPECT_EQ(a.cost_breakdown(), expected);

  // Grok p1 on grok-4 reported 0.5, complete: counted as reported.
  const auto grok =
      std::find_if(priced->requests.begin(), priced->requests.end(), [](const PricedRequest& p) {
        return p.record->request_id == "grok_session:sess-xyz:p1:grok-4";
      });
  ASSERT_NE(grok, priced->requests.end());
  // 0.5 has an exact binary form, so plain equality is enough. A reported cost is a single sum,
  // which is why there is no breakdown by token kind.
  EXPECT_EQ(grok->cost, 0.5);
  EXPECT_EQ(grok->cost_breakdown(), std::nullopt);
  // An unknown model stays unpriced.
  const auto unknown =
      std::find_if(priced->requests.begin(), priced->requests.end(), [](const PricedRequest& p) {
        return p.record->request_id == "grok_session:sess-xyz:idx4:unknown";
      });
  ASSERT_NE(unknown, priced->requests.end());
  EXPECT_EQ(unknown->cost, std::nullopt);
}

TEST_F(ScanTest, PricedAnswerIsReusedUntilAFileChanges) {
  install_all_fixtures();
  auto first = priced_usage_requests(home_.data_dir());
  auto again = priced_usage_requests(home_.data_dir());
  ASSERT_TRUE(first.ok() && again.ok());
  // Compares addresses: the second call hands out the very same answer object, not an equal one.
  EXPECT_EQ(first->get(), again->get());
  const fs::path transcript = claude_project() / "s1.jsonl";
  fs::last_write_time(transcript, fs::last_write_time(transcript) + std::chrono::seconds(5));
  auto changed = priced_usage_requests(home_.data_dir());
  ASSERT_TRUE(changed.ok());
  // first still holds the old answer, so its address cannot have been reused for the new one.
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ((*changed)->requests.size(), (*first)->requests.size());
  fs::remove(transcript);
  auto removed = priced_usage_requests(home_.data_dir());
  ASSERT_TRUE(removed.ok());
  // Removing a transcript also ends the reuse: its 6 Claude requests go and 9 of the 15 remain.
  EXPECT_EQ((*removed)->requests.size(), (*first)->requests.size() - 6);
}

// The fork started on 08-07 copies its parent's reports of 08-06 and 08-08
// (the copies timed 08-07 and 08-08, later than its start) and reports once
// on its own on 08-09; the parent reports once more on 08-08 after the fork.
TEST_F(ScanTest, ForkCopiesAreCountedOnceWhateverTheirTimes) {
  const char* parent = "rollout-2025-08-06T09-00-00-0198b000-0000-4000-8000-00000000000a.jsonl";
  const char* fork = "rollout-2025-08-07T12-00-00-0198b000-0000-4000-8000-00000000000b.jsonl";
  const fs::path sessions = home_.home() / ".codex/sessions/2025/08";
  fs::create_directories(sessions / "06");
  fs::create_directories(sessions / "07");
  fs::copy_file(kFixtures / "fork" / parent, sessions / "06" / parent);
  fs::copy_file(kFixtures / "fork" / fork, sessions / "07" / fork);

  const UsageScanResult r = scan();
  // The parent is present, so the fork can be settled in the same scan.
  EXPECT_EQ(r.deferred_files, 0u);
  EXPECT_TRUE(r.parse_errors.empty());
  using Totals = std::array<std::uint64_t, 3>;  // input, cache read, output
  std::map<std::int64_t, Totals> per_day;
  for (const UsageRecord* rec : r.records) {
    // Whole division by 86400 turns seconds into a UTC day number. A new key starts with all three
    // totals at zero.
    Totals& t = per_day[rec->created_at / 86400];
    t[0] += rec->input_tokens;
    t[1] += rec->cache_read_tokens;
    t[2] += rec->output_tokens;
  }
  const std::int64_t aug6 = *parse_timestamp_seconds("2025-08-06T00:00:00Z") / 86400;
  // Map equality also fails on an extra day. A counted copy timed 08-07 would add the key aug6 +
  // 1, and one timed 08-08 would push that day above 6000.
  const std::map<std::int64_t, Totals> expected{
      {aug6, {1000, 100, 50}},       // the parent's first report, once
      {aug6 + 2, {6000, 600, 300}},  // the parent's two reports of 08-08, once each
      {aug6 + 3, {500, 0, 30}}};     // the fork's own report
  EXPECT_EQ(per_day, expected);
}

TEST_F(ScanTest, ForkWithoutItsParentIsDeferred) {
  const fs::path codex = home_.home() / ".codex/sessions/2025/08/07";
  fs::create_directories(codex);
  testing::write_file(
      codex / "rollout-2025-08-07T10-20-30-0198a5c4-9999-2222-3333-444455556666.jsonl",
      R"({"type":"session_meta","timestamp":"2025-08-07T10:20:30Z","payload":{"forked_from_id":"0198a5c4-aaaa-bbbb-cccc-ddddeeeeffff"}})"
      "\n"
      R"({"type":"event_msg","timestamp":"2025-08-07T10:21:00Z","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":5}}}})"
      "\n");
  const UsageScanResult r = scan();
  // The parent id in the file ends in ffff and no rollout here carries it. The fork is held back
  // whole: its report of 5 input tokens does not appear, and the deferral is counted apart from
  // the records.
  EXPECT_EQ(r.deferred_files, 1u);
  EXPECT_TRUE(r.records.empty());
}

}  // namespace
}  // namespace lumenhold::usage_stats
