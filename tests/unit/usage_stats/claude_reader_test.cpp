/*
 * Feeds JSONL transcripts to parse_claude_transcript and compares the usage records that come
 * back, by position. One test reads a stored fixture; the others write their input below a
 * TempHome of their own. The last test builds a project tree and compares the paths that
 * list_claude_transcripts finds. That function takes no argument, so the TempHome has to exist
 * before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "unit/support/temp_home.h"
#include "unit/usage_stats/fixtures.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeReader, FixtureTranscript) {
  auto r = parse_claude_transcript(kFixtures / "claude_session.jsonl");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> ids;
  for (const auto& rec : *r) ids.push_back(rec.request_id);
  // msg_E has only zeros, msg_G no time, msg_H is cut off, msg_I is not UTF-8,
  // msg_U is a user line.
  ASSERT_EQ(ids, (std::vector<std::string>{"session:msg_A", "session:msg_B", "session:msg_C",
                                           "session:msg_D", "session:msg_F", "session:msg_J"}));
  // The ASSERT_EQ on the ids ends the test if a record is missing or extra, so the fixed indexes 0
  // to 5 below stay in range.
  const UsageRecord& a = (*r)[0];
  EXPECT_EQ(a.app, "claude");
  EXPECT_EQ(a.model, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(a.output_tokens, 120u);  // the line with the stop reason
  EXPECT_EQ(a.created_at, *parse_timestamp_seconds("2025-10-01T10:00:05Z"));
  EXPECT_EQ(a.input_tokens, 3u);
  EXPECT_EQ(a.cache_read_tokens, 1000u);
  EXPECT_EQ(a.cache_creation_tokens, 50u);
  EXPECT_EQ(a.cache_creation_1h_tokens, 0u);
  EXPECT_EQ(a.project, "/home/u/proj");
  EXPECT_EQ(a.session_id, "s-1");
  EXPECT_EQ(a.reported_cost, std::nullopt);
  EXPECT_FALSE(a.cost_partial);

  EXPECT_EQ((*r)[1].output_tokens, 10u);  // stop reason beats a larger output without one
  // The one-hour count is a part of the cache creation count, not an addition to it: 300 of 400
  // here, and the whole 200 in the next record.
  EXPECT_EQ((*r)[2].cache_creation_tokens, 400u);
  EXPECT_EQ((*r)[2].cache_creation_1h_tokens, 300u);
  EXPECT_EQ((*r)[3].cache_creation_tokens, 200u);
  EXPECT_EQ((*r)[3].cache_creation_1h_tokens, 200u);
  EXPECT_EQ((*r)[4].project, std::nullopt);
  EXPECT_EQ((*r)[4].session_id, std::nullopt);
  EXPECT_EQ((*r)[5].model, "claude-opus-4-5");
}

TEST(ClaudeReader, CandidateChoice) {
  testing::TempHome home;
  // Builds one assistant line. `extra` is pasted in as raw JSON before "message", so it has to be
  // complete members with a trailing comma, as in the "cwd" case below.
  auto line = [](const char* id, int output, bool stop, const char* extra = "") {
    return std::string(R"({"type":"assistant","timestamp":"2025-01-01T00:00:00Z",)") + extra +
           R"("message":{"id":")" + id + R"(","model":"m",)" +
           (stop ? R"("stop_reason":"",)" : R"("stop_reason":null,)") +
           R"("usage":{"input_tokens":1,"output_tokens":)" + std::to_string(output) + "}}}\n";
  };
  const fs::path p = home.root() / "t.jsonl";
  testing::write_file(
      p, line("a", 5, false) + line("a", 120, false) + line("a", 120, true) +     // last one wins
             line("b", 10, true) + line("b", 50, false) +                         // early one stays
             line("c", 30, false) + line("c", 30, false, R"("cwd":"/later",)") +  // equal: first
             line("d", 1, false) + line("d", 2, false));                          // larger output
  auto r = parse_claude_transcript(p);
  ASSERT_TRUE(r.ok());
  // Nine lines with four distinct message ids give four records, in the order in which the ids
  // first appear.
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].output_tokens, 120u);
  EXPECT_EQ((*r)[1].output_tokens, 10u);
  // Just the second "c" line carries a cwd, so an unset project shows that the first of two equal
  // candidates was kept.
  EXPECT_EQ((*r)[2].project, std::nullopt);
  EXPECT_EQ((*r)[3].output_tokens, 2u);
}

TEST(ClaudeReader, OddValuesAndLines) {
  testing::TempHome home;
  const fs::path p = home.root() / "t.jsonl";
  testing::write_file(
      p,
      // negative, fractional and text counts read as 0; an escaped key is the same key
      R"({"type":"assistant","timestamp":"2025-01-01T00:00:00Z","message":{"id":"x","usage":{"input_tokens":-4,"output_tokens":2.0,"cache_read_input_tokens":"9","\u0063ache_creation_input_tokens":7}}})"
      "\n"
      // a JSON array line, a line with text after the object, a second "type" that wins
      R"(["assistant","usage"])"
      "\n"
      R"({"type":"assistant","message":{"id":"y","usage":{"input_tokens":1}},"timestamp":"2025-01-01T00:00:00Z"} x)"
      "\n"
      R"({"type":"assistant","type":"user","timestamp":"2025-01-01T00:00:00Z","message":{"id":"z","usage":{"input_tokens":1}}})"
      "\n"
      // no model: "unknown"; message id may be empty
      R"({"type":"assistant","timestamp":"2025-01-01T00:00:00Z","message":{"id":"","usage":{"output_tokens":3}}})");
  auto r = parse_claude_transcript(p);
  ASSERT_TRUE(r.ok());
  // Five lines leave two records: the array, the line with trailing text and the line whose last
  // "type" is "user" are skipped without failing the file.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].request_id, "session:x");
  EXPECT_EQ((*r)[0].input_tokens, 0u);
  EXPECT_EQ((*r)[0].output_tokens, 0u);
  EXPECT_EQ((*r)[0].cache_read_tokens, 0u);
  EXPECT_EQ((*r)[0].cache_creation_tokens, 7u);
  EXPECT_EQ((*r)[0].model, "unknown");
  EXPECT_EQ((*r)[1].request_id, "session:");
}

TEST(ClaudeReader, LongLinesAcrossReadBuffers) {
  testing::TempHome home;
  const fs::path p = home.root() / "t.jsonl";
  // 3 << 20 is 3 MiB. The assistant line has its usage after this text, so the parser must carry
  // the line through to its end; the user line of similar length must then be passed over.
  const std::string big(3 << 20, 'x');
  testing::write_file(
      p,
      R"({"type":"assistant","timestamp":"2025-01-01T00:00:00Z","message":{"id":"big","content":")" +
          big + R"(","usage":{"output_tokens":4}}})" + "\n" + R"({"type":"user","content":")" +
          big + "\"}\n");
  auto r = parse_claude_transcript(p);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].output_tokens, 4u);
}

TEST(ClaudeReader, MissingFile) {
  testing::TempHome home;
  auto r = parse_claude_transcript(home.root() / "absent.jsonl");
  ASSERT_FALSE(r.ok());
  // Compares just the start of the message, since the rest may vary.
  EXPECT_TRUE(r.error().starts_with("无法打开文件: ")) << r.error();
}

TEST(ClaudeReader, FolderNamedLikeATranscript) {
  testing::TempHome home;
  fs::create_directories(home.root() / "odd.jsonl");
  auto r = parse_claude_transcript(home.root() / "odd.jsonl");
  ASSERT_FALSE(r.ok());
  // A folder can be opened for reading on Linux, but reading it fails with EISDIR, which is 21.
  // The message therefore speaks of reading, not of opening as for a missing file.
  EXPECT_EQ(r.error(), "无法读取文件: Is a directory (os error 21)");
}

TEST(ClaudeReader, Listing) {
  testing::TempHome home;
  const fs::path projects = home.home() / ".claude/projects";
  const fs::path proj = projects / "-home-u-proj";
  fs::create_directories(proj / "sess-1/subagents/workflows/w1");
  fs::create_directories(proj / "sess-2/other");
  fs::create_directories(proj / "sess-3/workflows");
  // Transcripts count directly in a project, in <session>/subagents and in
  // <session>/subagents/workflows/<run>. The other files are near misses: wrong extension,
  // directly in workflows, in a folder not called subagents, workflows without subagents above it,
  // and directly in projects.
  testing::write_file(proj / "sess-1.jsonl", "");
  testing::write_file(proj / "notes.txt", "");
  testing::write_file(proj / "sess-1/subagents/agent-a.jsonl", "");
  testing::write_file(proj / "sess-1/subagents/workflows/w1/agent-b.jsonl", "");
  testing::write_file(proj / "sess-1/subagents/workflows/stray.jsonl", "");
  testing::write_file(proj / "sess-2/other/x.jsonl", "");
  testing::write_file(proj / "sess-3/workflows/y.jsonl", "");
  testing::write_file(projects / "root-file.jsonl", "");
  fs::create_directory_symlink(proj, projects / "link-to-proj");  // the same project twice

  // The project and its link are one folder: it is listed once, under
  // whichever name the listing gives first.
  std::set<std::string> prefixes;
  std::vector<std::string> rel;
  for (const auto& p : list_claude_transcripts()) {
    const std::string r = fs::relative(p, projects).string();
    prefixes.insert(r.substr(0, r.find('/')));
    // Without a slash, find returns npos and npos + 1 wraps to 0, so a wrongly listed
    // root-file.jsonl would land whole in `rel` and fail the comparison.
    rel.push_back(r.substr(r.find('/') + 1));
  }
  // Sorted because the test does not fix the listing order. `rel` is a vector, so a file listed
  // twice would still show as a double entry.
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(prefixes.size(), 1u);
  EXPECT_EQ(rel, (std::vector<std::string>{"sess-1.jsonl", "sess-1/subagents/agent-a.jsonl",
                                           "sess-1/subagents/workflows/w1/agent-b.jsonl"}));
}

}  // namespace
}  // namespace lumenhold::usage_stats
