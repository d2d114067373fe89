/*
 * Covers the two stages that turn Codex rollout files into usage records. The first tests write
 * JSONL text, run parse_codex_rollout and check the events, their token deltas and the link to a
 * parent thread. The resolution tests skip the files: they build ParsedCodexFile values by hand
 * and pass them to resolve_codex_rollouts, which gives records and a count of deferred rollouts. A
 * rollout is passed with a pointer to its parsed file, so the parsed values are locals that
 * outlive the call.
 */
#include <gtest/gtest.h>

#include "unit/support/temp_home.h"
#include "unit/usage_stats/fixtures.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;

// Both ids are lower case, the form in which the parser reports ids; ParentLinks feeds it
// upper-case spellings of them.
constexpr const char* kThread = "0198a5c4-1111-2222-3333-444455556666";
constexpr const char* kParent = "0198a5c4-aaaa-bbbb-cccc-ddddeeeeffff";

// Builds one token_count line. `total` and `last` are raw JSON objects, and an empty one leaves
// its member out. A null `ts` leaves out the time stamp, and a null `limit` the rate_limits
// object.
std::string token_line(const std::string& total, const std::string& last,
                       const char* ts = "2025-08-07T10:21:00Z", const char* limit = nullptr) {
  std::string s = R"({"type":"event_msg",)";
  if (ts) s += std::string(R"("timestamp":")") + ts + "\",";
  s += R"("payload":{"type":"token_count","info":{)";
  bool first = true;
  if (!total.empty()) {
    s += R"("total_token_usage":)" + total;
    first = false;
  }
  // The comma is needed just when the total usage stands before it; otherwise the info object
  // would begin with a comma and the line would not be valid JSON.
  if (!last.empty()) s += std::string(first ? "" : ",") + R"("last_token_usage":)" + last;
  s += "}";
  if (limit) s += std::string(R"(,"rate_limits":{"limit_id":")") + limit + "\"}";
  return s + "}}\n";
}

// `payload` is raw JSON and is pasted in unquoted, so callers pass a complete object.
std::string meta_line(const std::string& payload, const char* ts = "2025-08-07T10:20:30Z") {
  return std::string(R"({"type":"session_meta","timestamp":")") + ts + R"(","payload":)" + payload +
         "}\n";
}

fs::path write_rollout(const testing::TempHome& home, const std::string& name,
                       const std::string& text) {
  // The file goes straight into the temp root, outside the folders the listing searches, because
  // these tests hand the path to the parser. The name still matters: the parser takes the thread
  // id from it.
  const fs::path p = home.root() / name;
  testing::write_file(p, text);
  return p;
}

std::string rollout_name(const char* thread) {
  // The thread id has to be the last part before the extension. ParentLinks uses a name without a
  // UUID to show what changes when it is absent.
  return std::string("rollout-2025-08-07T10-20-30-") + thread + ".jsonl";
}

TEST(CodexReader, FixtureRollout) {
  auto r = parse_codex_rollout(kFixtures / rollout_name(kThread));
  ASSERT_TRUE(r.ok()) << r.error();
  const ParsedCodexFile& f = *r;
  // The thread id agrees with the UUID in the file name. Where the two disagree the parent link is
  // deferred, as ParentLinks shows.
  EXPECT_EQ(f.root_thread_id, kThread);
  EXPECT_TRUE(f.root_meta_seen);
  EXPECT_EQ(f.root_ts, *parse_timestamp_seconds("2025-08-07T10:20:30.123Z"));
  EXPECT_EQ(f.parent, CodexParent(CodexParentNone{}));
  EXPECT_EQ(f.cwd, "/home/u/work");
  ASSERT_EQ(f.events.size(), 4u);
  // 1: counted from the last usage; 2: the same report again; 3: the next
  // request; 4: no time stamp.
  EXPECT_EQ(f.events[0].delta, (std::array<std::uint32_t, 4>{1000, 200, 50, 0}));
  EXPECT_EQ(f.events[0].event_index, 1u);
  EXPECT_EQ(f.events[0].model, "gpt-5");
  EXPECT_EQ(f.events[0].signature, "T[1000,200,50,10,1050,n]|L[1000,200,50,10,1050,n]");
  // A repeated report stays in the list with a zero delta and no index. Indexes number just the
  // reports that count, which is why the third event below has index 2 and not 3.
  EXPECT_EQ(f.events[1].delta, (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(f.events[1].event_index, std::nullopt);
  EXPECT_EQ(f.events[2].delta, (std::array<std::uint32_t, 4>{500, 100, 20, 0}));
  EXPECT_EQ(f.events[2].event_index, 2u);
  EXPECT_EQ(f.events[2].model, "gpt-5-codex");
  EXPECT_EQ(f.events[3].ts_unix, std::nullopt);
  EXPECT_TRUE(f.has_billable_tokens);
  EXPECT_TRUE(f.has_token_without_timestamp);
  // The newest time comes from the dated events; the undated one sets has_token_without_timestamp
  // instead.
  EXPECT_EQ(f.max_event_ts, *parse_timestamp_seconds("2025-08-07T10:22:00Z"));
}

// Delta fields are input, cached input, output and cache write, in that order. Totals run up over
// the session, so a report counts the growth since the total before it: 1000, then 1500 - 1000 =
// 500, then 0 when the total falls to 1200. A report with just a last usage counts that usage as
// it stands.
TEST(CodexReader, DeltasFromTotalsAndLastUsage) {
  testing::TempHome home;
  const fs::path p = write_rollout(
      home, rollout_name(kThread),
      token_line(R"({"input_tokens":1000})", "") + token_line(R"({"input_tokens":1500})", "") +
          token_line(R"({"input_tokens":1200})", "") +
          token_line("", R"({"input_tokens":100,"cached_input_tokens":150,"output_tokens":7})") +
          token_line("", R"({"input_tokens":100,"cached_input_tokens":150,"output_tokens":7})") +
          token_line(
              "",
              R"({"input_tokens":10,"cached_input_tokens":4,"cache_creation_input_tokens":9})") +
          token_line(R"({"other":1})", R"({"other":2})") +
          R"({"type":"event_msg","payload":{"type":"token_count","info":null}})"
          "\n");
  auto r = parse_codex_rollout(p);
  ASSERT_TRUE(r.ok());
  // Eight lines give six events: a usage object without a known count and a null info produce no
  // event at all.
  ASSERT_EQ(r->events.size(), 6u);
  EXPECT_EQ(r->events[0].delta[0], 1000u);
  EXPECT_EQ(r->events[1].delta[0], 500u);
  EXPECT_EQ(r->events[2].delta[0], 0u);  // the baseline stays 1500
  // Cached input is a part of the input, so the reported 150 is capped at the input of 100.
  EXPECT_EQ(r->events[3].delta, (std::array<std::uint32_t, 4>{100, 100, 7, 0}));
  // Two equal last-only reports both count (no total usage to compare).
  EXPECT_EQ(r->events[4].delta, (std::array<std::uint32_t, 4>{100, 100, 7, 0}));
  // Input 10 less cached 4 leaves 6, so the reported cache write of 9 becomes 6.
  EXPECT_EQ(r->events[5].delta,
            (std::array<std::uint32_t, 4>{10, 4, 0, 6}));  // write capped at input - cached
  EXPECT_EQ(r->events[5].model, "unknown");
  EXPECT_EQ(r->events[2].event_index, std::nullopt);
  // The falling total is the one event without an index, so the sixth event has index 5.
  EXPECT_EQ(r->events[5].event_index, 5u);
  EXPECT_FALSE(r->root_meta_seen);
}

// The model a turn context line gives the reports after it, as the document
// parser reads the line: the payload's model when it stands (a string or
// not), else its info's; a repeated name counts with its last value; a line
// the parser refuses (too deep, a number too large, bad UTF-8) changes nothing.
TEST(CodexReader, TurnContextModels) {
  // Nested 600 deep, the line is refused. substr(300, 600) below cuts out the middle, 300 opening
  // and 300 closing brackets, which is still valid JSON and is accepted.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // 400 digits exceed the largest double, about 1.8e308, as 1e400 does. The first 200 of them fit,
  // so that line is accepted.
  const std::string digits(400, '7');
  // "gpt-x" marks a name that must not be taken. An expected "base" means that the line left the
  // earlier model in force.
  const struct {
    std::string line;
    const char* model;
  } cases[] = {
      {R"({"type":"turn_context","payload":{"model":"gpt-a"}})", "gpt-a"},
      {R"({"type":"turn_context","payload":{"info":{"model":"gpt-b"}}})", "gpt-b"},
      {R"({"type":"turn_context","payload":{"model":null,"info":{"model":"gpt-c"}}})", "base"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x","model":"gpt-d"}})", "gpt-d"},
      {R"({"payload":{"info":{"model":"gpt-x"},"info":{}},"type":"turn_context"})", "base"},
      {R"({"payload":{"model":"gpt-e"},"type":"turn_context"})", "gpt-e"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x"},"payload":[1]})", "base"},
      {R"({"type":"turn_context","type":7,"payload":{"model":"gpt-x"}})", "base"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x"},"n":1e400})", "base"},
      {R"({"type":"turn_context","payload":{"model":"gpt-f"},"n":2.5E3})", "gpt-f"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x"},"n":)" + digits + "}", "base"},
      {R"({"type":"turn_context","payload":{"model":"gpt-g"},"n":)" + digits.substr(0, 200) + "}",
       "gpt-g"},
      {"\xef\xbb\xbf"
       R"({"type":"turn_context","payload":{"model":"gpt-h"}})",
       "gpt-h"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x"},"d":)" + deep + "}", "base"},
      {R"({"type":"turn_context","payload":{"model":"gpt-i"},"d":)" + deep.substr(300, 600) + "}",
       "gpt-i"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x","s":"\xff"}})", "base"},
      {R"({"type":"turn_context","payload":{"model":"openai/gpt-j-2025-01-01"}})", "gpt-j"},
      {R"({"type":"other","note":"turn_context","payload":{"model":"gpt-x"}})", "base"},
      {R"({"type":"turn_context","payload":{"model":"gpt-x"}} x)", "base"},
  };
  for (const auto& c : cases) {
    // Cuts the trace text, since some lines run to over a thousand characters of brackets.
    SCOPED_TRACE(c.line.substr(0, 120));
    testing::TempHome home;
    // The base line comes first so that an ignored line shows as "base" rather than as "unknown",
    // the model of a report with no context before it. The report comes last because a context
    // applies to the reports after it.
    const fs::path p = write_rollout(home, rollout_name(kThread),
                                     R"({"type":"turn_context","payload":{"model":"base"}})"
                                     "\n" +
                                         c.line + "\n" + token_line(R"({"input_tokens":10})", ""));
    auto r = parse_codex_rollout(p);
    ASSERT_TRUE(r.ok()) << r.error();
    // The report has to survive a refused line before it: one bad line must not end the parse.
    ASSERT_EQ(r->events.size(), 1u);
    EXPECT_EQ(r->events[0].model, c.model);
  }
}

// A report is compared with the last one under its own limit id and also with the one directly
// before it. The third line matches the first under "codex" although "other" came between; the
// fourth has a new limit id but equals the line before it.
TEST(CodexReader, RepeatsPerLimitId) {
  testing::TempHome home;
  const std::string s = R"({"input_tokens":100,"output_tokens":1})";
  const std::string t = R"({"input_tokens":200,"output_tokens":2})";
  const fs::path p = write_rollout(
      home, rollout_name(kThread),
      token_line(s, s, "2025-08-07T10:21:00Z", "codex") +
          token_line(t, t, "2025-08-07T10:21:00Z", "other") +
          token_line(s, s, "2025-08-07T10:21:00Z", "codex") +  // seen under "codex"
          token_line(s, s, "2025-08-07T10:21:00Z", "third"));  // same as the one before
  auto r = parse_codex_rollout(p);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->events.size(), 4u);
  EXPECT_EQ(r->events[0].event_index, 1u);
  EXPECT_EQ(r->events[1].event_index, 2u);
  EXPECT_EQ(r->events[2].event_index, std::nullopt);
  EXPECT_EQ(r->events[3].event_index, std::nullopt);
}

// Each case gives the first session_meta payload and the parent expected from it: none, an id, or
// deferred with a reason. The reason texts are compared exactly, so rewording one in the parser
// breaks this test.
TEST(CodexReader, ParentLinks) {
  struct Case {
    const char* what;
    std::string name;
    std::string payload;
    CodexParent parent;
  };
  // kParent in upper case. The fork case expects the lower-case kParent, so the parser has to fold
  // the id.
  const std::string upper = "0198A5C4-AAAA-BBBB-CCCC-DDDDEEEEFFFF";
  const Case cases[] = {
      {"fork in upper case", rollout_name(kThread),
       R"({"id":")" + std::string(kThread) + R"(","forked_from_id":")" + upper + "\"}",
       CodexParentId{kParent}},
      {"spawned sub-agent", rollout_name(kThread),
       R"({"source":{"subagent":{"thread_spawn":{"parent_thread_id":")" + std::string(kParent) +
           "\"}}}}",
       CodexParentId{kParent}},
      {"fork and spawn disagree", rollout_name(kThread),
       R"({"forked_from_id":"a","source":{"subagent":{"thread_spawn":{"parent_thread_id":"b"}}}})",
       CodexParentDeferred{"forked_from_id (a) 与 thread_spawn.parent_thread_id (b) 不一致"}},
      {"meta id contradicts the name", rollout_name(kThread),
       R"({"id":")" + std::string(kParent) + "\"}",
       CodexParentDeferred{std::string("文件名线程 ID (") + kThread + ") 与 root meta ID (" +
                           kParent + ") 不一致"}},
      {"meta id in other case", rollout_name(kThread),
       R"({"thread_id":"0198A5C4-1111-2222-3333-444455556666"})", CodexParentNone{}},
      {"parent not a UUID", rollout_name(kThread), R"({"forked_from_id":"not-a-uuid"})",
       CodexParentDeferred{"显式 parent_thread_id 不是有效 UUID: not-a-uuid"}},
      {"names itself", rollout_name(kThread),
       R"({"forked_from_id":")" + std::string(kThread) + "\"}",
       CodexParentDeferred{"parent_thread_id 与 root_thread_id 相同"}},
      {"no UUID in the name: meta id ignored", "rollout-plain.jsonl",
       R"({"id":")" + std::string(kParent) + "\"}", CodexParentNone{}},
  };
  // In the disagreement case "a" and "b" are not UUIDs either, yet the reason names the
  // disagreement, so that check has to come before the UUID check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    // A replayed second session_meta changes nothing.
    const fs::path p = write_rollout(
        home, c.name,
        meta_line(c.payload) + meta_line(R"({"forked_from_id":"x"})", "2030-01-01T00:00:00Z"));
    auto r = parse_codex_rollout(p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->parent, c.parent);
    // The first line's time is kept, not the 2030 one of the replayed line; the fork time used by
    // the resolver rests on this.
    EXPECT_EQ(r->root_ts, *parse_timestamp_seconds("2025-08-07T10:20:30Z"));
  }
}

TEST(CodexReader, ListingIsSorted) {
  testing::TempHome home;
  const fs::path codex = home.home() / ".codex";
  fs::create_directories(codex / "sessions/2025/08/07");
  fs::create_directories(codex / "sessions/2025/07/31");
  fs::create_directories(codex / "archived_sessions/old");
  // "b" is written before "a", and the result is compared without sorting, so the order has to
  // come from the listing itself. Archived rollouts count just directly in their folder, which
  // leaves out old/d.jsonl.
  testing::write_file(codex / "sessions/2025/08/07/b.jsonl", "");
  testing::write_file(codex / "sessions/2025/07/31/a.jsonl", "");
  testing::write_file(codex / "archived_sessions/c.jsonl", "");
  testing::write_file(codex / "archived_sessions/old/d.jsonl", "");
  std::vector<std::string> rel;
  for (const auto& p : list_codex_rollouts()) rel.push_back(fs::relative(p, codex).string());
  EXPECT_EQ(rel,
            (std::vector<std::string>{"archived_sessions/c.jsonl", "sessions/2025/07/31/a.jsonl",
                                      "sessions/2025/08/07/b.jsonl"}));
}

// ---- resolution ----

CodexTokenEvent event(const std::string& sig, std::optional<std::int64_t> ts,
                      std::optional<std::uint32_t> index, std::uint32_t input = 10) {
  // Makes an event as the parser would give it. Without an index it stands for a repeat and has a
  // zero delta; with one it has `input` tokens in and one token out.
  CodexTokenEvent e;
  e.signature = sig;
  e.ts_unix = ts;
  e.event_index = index;
  e.delta = {index ? input : 0, 0, index ? 1u : 0u, 0};
  e.model = "gpt-5";
  return e;
}

// Fills the summary fields by the parser's rules, because the resolver reads them rather than
// working them out from the events. The default `root_ts` of 100 is the fork time that the event
// times in the tests below are set around.
ParsedCodexFile rollout(const char* thread, CodexParent parent, std::vector<CodexTokenEvent> events,
                        std::optional<std::int64_t> root_ts = 100) {
  ParsedCodexFile f;
  f.root_thread_id = thread;
  f.root_meta_seen = true;
  f.root_ts = root_ts;
  f.parent = std::move(parent);
  for (const auto& e : events) {
    if (e.event_index) f.has_billable_tokens = true;
    if (!e.ts_unix) f.has_token_without_timestamp = true;
    // value_or starts the maximum with the event's own time, so the first dated event sets it
    // whatever its sign.
    if (e.ts_unix) f.max_event_ts = std::max(f.max_event_ts.value_or(*e.ts_unix), *e.ts_unix);
  }
  // Moved after the loop, which still reads `events`.
  f.events = std::move(events);
  f.cwd = "/w";
  return f;
}

std::vector<std::string> keys(const CodexResolution& r) {
  std::vector<std::string> out;
  for (const auto& rec : r.records) out.push_back(rec.request_id);
  return out;
}

TEST(CodexResolution, RootRollout) {
  const ParsedCodexFile root =
      rollout(kThread, CodexParentNone{},
              {event("a", 10, 1), event("b", std::nullopt, 2), event("c", 30, 3)});
  // The fields are the path, the parsed file and the file's write time in nanoseconds. A rollout
  // without a parent needs no write time, so 0 does here.
  const CodexResolution r = resolve_codex_rollouts({{rollout_name(kThread), &root, 0}});
  const std::string base = std::string("codex_session:thread-v1:") + kThread;
  // The undated second event gives no record, and the third keeps its own index: ids end in the
  // event index, not in the position among the records, so they do not shift when an event is left
  // out.
  EXPECT_EQ(keys(r), (std::vector<std::string>{base + ":1", base + ":3"}));
  EXPECT_EQ(r.deferred, 0u);
  EXPECT_EQ(r.records[0].app, "codex");
  EXPECT_EQ(r.records[0].project, "/w");
  EXPECT_EQ(r.records[0].session_id, kThread);
  EXPECT_EQ(r.records[0].input_tokens, 10u);
}

TEST(CodexResolution, ForkSkipsReplayedHistory) {
  const ParsedCodexFile parent =
      rollout(kParent, CodexParentNone{},
              {event("p1", 10, 1), event("p2", 20, 2), event("p3", 30, 3), event("p4", 40, 4),
               event("later", 500, 5)});
  const ParsedCodexFile child =
      rollout(kThread, CodexParentId{kParent},
              {event("p1", 10, 1), event("p2", 20, 2), event("p3", 30, 3), event("p4", 40, 4),
               event("n1", 150, 5), event("n2", 160, 6)});
  const std::string base = std::string("codex_session:thread-v1:") + kThread;
  const CodexRollout p{rollout_name(kParent), &parent, 0};
  const CodexRollout c{rollout_name(kThread), &child, 0};
  CodexResolution r = resolve_codex_rollouts({p, c});
  EXPECT_EQ(r.deferred, 0u);
  // The parent gives five records. The child's first four events carry the parent's signatures and
  // are skipped, which leaves n1 and n2 under their own indexes 5 and 6.
  ASSERT_EQ(r.records.size(), 5u + 2u);
  EXPECT_EQ(r.records[5].request_id, base + ":5");
  EXPECT_EQ(r.records[6].request_id, base + ":6");

  // The same parent listed twice with equal history: still resolved.
  r = resolve_codex_rollouts({p, {fs::path("archived") / rollout_name(kParent), &parent, 0}, c});
  EXPECT_EQ(r.deferred, 0u);
  // ... and with differing history: held back.
  const ParsedCodexFile other = rollout(kParent, CodexParentNone{}, {event("q1", 10, 1)});
  r = resolve_codex_rollouts({p, {fs::path("archived") / rollout_name(kParent), &other, 0}, c});
  EXPECT_EQ(r.deferred, 1u);
}

TEST(CodexResolution, ForkCopiesAreSkippedWhateverTheirTimes) {
  // Forked at 100: the parent's second report is dated after the fork, its
  // copies carry later times than the originals, and "after" is the parent's
  // own report made after the fork, which the fork does not copy.
  const ParsedCodexFile parent =
      rollout(kParent, CodexParentNone{},
              {event("p1", 10, 1), event("p2", 300, 2), event("after", 400, 3)});
  const ParsedCodexFile child =
      rollout(kThread, CodexParentId{kParent},
              {event("p1", 101, 1), event("p2", 300, 2), event("n1", 500, 3)});
  // The first copy is dated 101 and its original 10, so matching by time would count p1 twice. The
  // signatures match, and n1 alone remains for the child.
  const CodexResolution r = resolve_codex_rollouts(
      {{rollout_name(kParent), &parent, 0}, {rollout_name(kThread), &child, 0}});
  EXPECT_EQ(r.deferred, 0u);
  const std::string child_base = std::string("codex_session:thread-v1:") + kThread;
  const std::string parent_base = std::string("codex_session:thread-v1:") + kParent;
  EXPECT_EQ(keys(r), (std::vector<std::string>{parent_base + ":1", parent_base + ":2",
                                               parent_base + ":3", child_base + ":3"}));
}

TEST(CodexResolution, HeldBack) {
  // The child forked at second 100, the default of rollout(). It can be resolved only when the
  // parent's history is known to reach that point; until then it counts as deferred.
  const ParsedCodexFile child = rollout(kThread, CodexParentId{kParent}, {event("n1", 150, 1)});
  // Parent not listed.
  EXPECT_EQ(resolve_codex_rollouts({{rollout_name(kThread), &child, 0}}).deferred, 1u);
  // Parent's last report and file time lie before the fork ...
  const ParsedCodexFile early = rollout(kParent, CodexParentNone{}, {event("p1", 50, 1)});
  // Write times are in nanoseconds and the fork time is in seconds: 60'000'000'000 is second 60,
  // before the fork at 100. The next check uses exactly second 100, and that is enough.
  EXPECT_EQ(resolve_codex_rollouts({{rollout_name(kParent), &early, 60'000'000'000},
                                    {rollout_name(kThread), &child, 0}})
                .deferred,
            1u);
  // ... until the file has been written past it.
  EXPECT_EQ(resolve_codex_rollouts({{rollout_name(kParent), &early, 100'000'000'000},
                                    {rollout_name(kThread), &child, 0}})
                .deferred,
            0u);
  // A parent with an untimed report, a deferred link, no name id, no meta.
  const ParsedCodexFile untimed =
      rollout(kParent, CodexParentNone{}, {event("p1", std::nullopt, 1)});
  // The write time, second 200, lies after the fork, so the undated report alone is what holds the
  // child back.
  EXPECT_EQ(resolve_codex_rollouts({{rollout_name(kParent), &untimed, 200'000'000'000},
                                    {rollout_name(kThread), &child, 0}})
                .deferred,
            1u);  // the parent's own untimed report gives nothing, the child waits
  ParsedCodexFile deferred = rollout(kThread, CodexParentDeferred{"why"}, {event("n1", 150, 1)});
  ParsedCodexFile no_id = rollout(kThread, CodexParentNone{}, {event("n1", 150, 1)});
  // The path still contains the UUID, so this shows that the resolver goes by root_thread_id and
  // does not read the name again.
  no_id.root_thread_id.reset();
  ParsedCodexFile no_meta = rollout(kThread, CodexParentNone{}, {event("n1", 150, 1)});
  no_meta.root_meta_seen = false;
  ParsedCodexFile zeros = rollout(kThread, CodexParentId{kParent}, {event("z", 150, std::nullopt)});
  const CodexResolution r = resolve_codex_rollouts({{rollout_name(kThread), &deferred, 0},
                                                    {rollout_name(kThread), &no_id, 0},
                                                    {rollout_name(kThread), &no_meta, 0},
                                                    {rollout_name(kThread), &zeros, 0}});
  // Three of the four are deferred. `zeros` names a parent that is not listed, but it has no
  // tokens to count, so there is nothing to wait for and it is not counted.
  EXPECT_EQ(r.deferred, 3u);
  EXPECT_TRUE(r.records.empty());
}

}  // namespace
}  // namespace lumenhold::usage_stats
