/*
 * Runs the Gemini chat reader and the Grok update log reader on sample transcripts and on small
 * files written into a temporary home, and checks the usage records or the error text that come
 * back. Each reader is covered twice: parsing one file by path, and listing files below the home
 * folder. The parsers hand back a result that the tests check with ok() before they look at
 * records, since the alternative is an error string. The listing functions take no path, so a
 * TempHome has to be alive, with its folders filled, before they are called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "unit/support/temp_home.h"
#include "unit/usage_stats/fixtures.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;

// Growing an empty file with resize_file fills it with zero bytes, which many file systems keep as
// a hole, so a file above the size limit costs little time or disk space.
void make_sparse(const fs::path& p, std::uintmax_t size) {
  testing::write_file(p, "");
  fs::resize_file(p, size);
}

TEST(GeminiReader, FixtureChat) {
  auto r = parse_gemini_chat(kFixtures / "session-2025-10-01T10-00-gem1.json");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);  // all-zero tokens and a missing time give nothing
  const UsageRecord& m1 = (*r)[0];
  // The id joins a fixed prefix, the session id and the message id, here gem-1 and m1.
  EXPECT_EQ(m1.request_id, "gemini_session:gem-1:m1");
  EXPECT_EQ(m1.app, "gemini");
  EXPECT_EQ(m1.model, "gemini-2.5-pro");
  EXPECT_EQ(m1.input_tokens, 10u);
  EXPECT_EQ(m1.output_tokens, 8u);  // output + thoughts
  EXPECT_EQ(m1.cache_read_tokens, 2u);
  EXPECT_EQ(m1.session_id, "gem-1");
  EXPECT_EQ(m1.project, std::nullopt);
  // The expected time goes through the library's own timestamp parser, so this checks which time
  // was picked and not how its text is converted.
  EXPECT_EQ(m1.created_at, *parse_timestamp_seconds("2025-10-01T10:00:05Z"));
  const UsageRecord& odd = (*r)[1];
  // "unknown" fills the message id's place in the request id, and the model's place below.
  EXPECT_EQ(odd.request_id, "gemini_session:gem-1:unknown");
  EXPECT_EQ(odd.model, "unknown");
  // Zero output by itself does not drop a record.
  EXPECT_EQ(odd.output_tokens, 0u);
  EXPECT_EQ(odd.created_at, *parse_timestamp_seconds("2025-10-01T08:00:07Z"));
}

TEST(GeminiReader, DocumentsAndFailures) {
  testing::TempHome home;
  const fs::path no_session = home.root() / "a.json";
  // This chat has no sessionId. The request id then carries "unknown" in the session's place,
  // while the record's own session_id stays empty, so the filler does not pass for a real session.
  testing::write_file(
      no_session,
      R"({"messages":[{"id":"x","type":"gemini","timestamp":"2025-01-01T00:00:00Z","tokens":{"input":1}}]})");
  auto r = parse_gemini_chat(no_session);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].request_id, "gemini_session:unknown:x");
  EXPECT_EQ((*r)[0].session_id, std::nullopt);

  const fs::path bad = home.root() / "b.json";
  // The text breaks off inside the messages array, so the file is read well but does not parse;
  // the expected prefix says that JSON parsing failed.
  testing::write_file(bad, "{\"messages\": [");
  r = parse_gemini_chat(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("JSON 解析失败: ")) << r.error();

  const fs::path not_utf8 = home.root() / "c.json";
  // The byte 0xff cannot occur in UTF-8. The reader reports it as a file it cannot read, not as a
  // JSON error.
  testing::write_file(not_utf8, "{\"sessionId\":\"\xff\"}");
  r = parse_gemini_chat(not_utf8);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("无法读取文件: ")) << r.error();

  // A missing file fails earlier, when its metadata is asked for, and so has a message of its own.
  r = parse_gemini_chat(home.root() / "missing.json");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("无法读取文件元数据: ")) << r.error();

  // Above 50 MiB: no records and no error.
  const fs::path huge = home.root() / "huge.json";
  // One byte past the limit. The content is all zero bytes, which is not JSON, so an ok result
  // shows that the size is checked before any parsing.
  make_sparse(huge, kWholeFileLimit + 1);
  r = parse_gemini_chat(huge);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST(GeminiReader, ChatsReadOneAfterAnother) {
  // Files are read into one buffer kept from file to file: a small chat read
  // after a large one, and a folder where a chat should be, read as themselves.
  testing::TempHome home;
  // Builds a chat whose messages take about 300 bytes each, mostly padding, so 2000 of them make
  // roughly 600 KB and a single one a few hundred bytes.
  auto chat = [](std::size_t messages) {
    std::string text = R"({"sessionId":"s","messages":[)";
    for (std::size_t k = 0; k < messages; ++k) {
      if (k) text += ',';
      text += R"({"id":"m)" + std::to_string(k) +
              R"(","type":"gemini","timestamp":"2025-01-01T00:00:00Z","tokens":{"input":1},)" +
              R"("content":")" + std::string(200, 'x') + R"("})";
    }
    return text + "]}";
  };
  const fs::path large = home.root() / "large.json";
  const fs::path small = home.root() / "small.json";
  testing::write_file(large, chat(2000));
  testing::write_file(small, chat(1));
  auto r = parse_gemini_chat(large);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2000u);
  // Bytes left over from the large chat would show up here as a parse error or as extra records.
  r = parse_gemini_chat(small);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].request_id, "gemini_session:s:m0");

  const fs::path folder = home.root() / "folder.json";
  // A folder has metadata, so the failure comes at the reading step. The colon in the expected
  // prefix tells this message from the metadata one, which goes on with more words at that point.
  fs::create_directories(folder);
  r = parse_gemini_chat(folder);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("无法读取文件: ")) << r.error();
  // A failed read must not spoil the buffer for the next file.
  r = parse_gemini_chat(small);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 1u);
}

TEST(GeminiReader, Listing) {
  testing::TempHome home;
  const fs::path tmp = home.home() / ".gemini/tmp";
  // A chat is listed when it lies in a chats folder below a folder of .gemini/tmp and is named
  // session-*.json. Each of the other three files breaks one of these conditions: the name's
  // start, the extension or the chats folder.
  fs::create_directories(tmp / "hash1/chats");
  fs::create_directories(tmp / "hash2");
  testing::write_file(tmp / "hash1/chats/session-1.json", "");
  testing::write_file(tmp / "hash1/chats/other-1.json", "");
  testing::write_file(tmp / "hash1/chats/session-2.jsonl", "");
  testing::write_file(tmp / "hash2/session-3.json", "");
  const PathList list = list_gemini_chats();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].filename(), "session-1.json");
}

TEST(GrokReader, FixtureLog) {
  auto r = parse_grok_update_log(kFixtures / "grok/sess-xyz/updates.jsonl");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> ids;
  for (const auto& rec : *r) ids.push_back(rec.request_id);
  // Models within one turn come sorted, so grok-3-mini stands before grok-4. A turn with no prompt
  // id gets idx and a number counted from 0; idx4 is not the record's place in this list, which is
  // 2.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "grok_session:sess-xyz:p1:grok-3-mini", "grok_session:sess-xyz:p1:grok-4",
                     "grok_session:sess-xyz:idx4:unknown", "grok_session:sess-xyz:p2:grok-4",
                     "grok_session:sess-xyz:p3:unknown"}));
  const auto& v = *r;
  // No reported cost is kept apart from a cost of zero.
  EXPECT_EQ(v[0].reported_cost, std::nullopt);
  EXPECT_EQ(v[1].app, "grok");
  EXPECT_EQ(v[1].input_tokens, 100u);
  EXPECT_EQ(v[1].cache_read_tokens, 40u);
  EXPECT_EQ(v[1].reported_cost, 0.5);
  EXPECT_EQ(v[1].session_id, "sess-xyz");
  EXPECT_EQ(v[2].created_at, 1700000000);  // milliseconds
  EXPECT_EQ(v[2].output_tokens, 2u);
  EXPECT_DOUBLE_EQ(*v[3].reported_cost, 1.23456789);
  EXPECT_TRUE(v[3].cost_partial);  // the turn's usage says partial
  EXPECT_FALSE(v[1].cost_partial);
  EXPECT_EQ(v[4].created_at, 1700000000);  // seconds
  EXPECT_EQ(v[4].input_tokens, 5u);
}

// Each line alone: the records it gives (id, tokens, time, cost, partial), as
// the document parser reads it. A repeated name counts with its last value;
// models come sorted; times as text, seconds, milliseconds or none; a line
// the parser refuses gives nothing.
TEST(GrokReader, TurnLinesAsTheDocumentParserReadsThem) {
  // Opens the JSON object and leaves it open, so each case adds its params and the closing brace.
  // Cases that vary the method, the time or the order of names spell out the whole line.
  const std::string head = R"({"method":"_x.ai/session/update","timestamp":1700000000,)";
  // 600 arrays inside one another: valid JSON by its grammar, but nested too deeply, so the line
  // that carries it gives no record although its usage is fine.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const struct {
    std::string line;
    const char* records;
  } cases[] = {
      {head +
           R"("params":{"update":{"sessionUpdate":"turn_completed","prompt_id":"p","usage":{"modelUsage":{"m-b":{"inputTokens":2},"m-a":{"outputTokens":3,"costUsdTicks":5,"costIsPartial":true}}}}}})",
       "p:m-a 0/3/0 1700000000 5 1;p:m-b 2/0/0 1700000000 - 0;"},
      {head +
           R"("params":{"update":{"usage":{"inputTokens":4,"cachedReadTokens":1,"costIsPartial":true}}}})",
       "idx0:unknown 4/0/1 1700000000 - 1;"},
      {head + R"("params":{"update":{"usage":{"inputTokens":4,"modelUsage":{}}}}})",
       "idx0:unknown 4/0/0 1700000000 - 0;"},
      {head +
           R"("params":{"update":{"usage":{"inputTokens":4,"modelUsage":{"x":{"inputTokens":1}},"modelUsage":7}}}})",
       "idx0:unknown 4/0/0 1700000000 - 0;"},
      {head +
           R"("params":{"update":{"usage":{"modelUsage":{"x":{"inputTokens":1},"x":{"inputTokens":9}}}}}})",
       "idx0:x 9/0/0 1700000000 - 0;"},
      {head +
           R"("params":{"update":{"usage":{"modelUsage":{"x":{"inputTokens":1,"costUsdTicks":-3,"costUsdTicks":1.5}}}}}})",
       "idx0:x 1/0/0 1700000000 - 0;"},
      {head +
           R"("params":{"update":{"usage":{"modelUsage":{"x":{"inputTokens":-0,"outputTokens":18446744073709551616}}}}}})",
       ""},
      {head +
           R"("params":{"update":{"sessionUpdate":"agent_message_chunk","usage":{"inputTokens":4}}}})",
       ""},
      {head + R"("params":{"update":{"sessionUpdate":7,"usage":{"inputTokens":4}}}})",
       "idx0:unknown 4/0/0 1700000000 - 0;"},
      {head + R"("params":{"update":{"usage":[1]}}})", ""},
      {head + R"("params":{"update":{"usage":{"inputTokens":4}},"update":5}})", ""},
      {head + R"("params":{"update":{"usage":{"inputTokens":4}}},"params":{}})", ""},
      {R"({"method":"other","params":{"update":{"usage":{"inputTokens":4}}}})", ""},
      {R"({"params":{"update":{"usage":{"inputTokens":4}}},"method":"_x.ai/session/update","timestamp":"2023-11-14T22:13:20Z"})",
       "idx0:unknown 4/0/0 1700000000 - 0;"},
      {R"({"method":"_x.ai/session/update","timestamp":1700000000500,"params":{"update":{"usage":{"inputTokens":4}}}})",
       "idx0:unknown 4/0/0 1700000000 - 0;"},
      {R"({"method":"_x.ai/session/update","timestamp":-5,"params":{"update":{"usage":{"inputTokens":4}}}})",
       "idx0:unknown 4/0/0 -5 - 0;"},
      {R"({"method":"_x.ai/session/update","timestamp":9223372036854775808,"params":{"update":{"usage":{"inputTokens":4}}}})",
       ""},
      {R"({"method":"_x.ai/session/update","timestamp":1.7e9,"params":{"update":{"usage":{"inputTokens":4}}}})",
       ""},
      {R"({"method":"_x.ai/session/update","timestamp":true,"params":{"update":{"usage":{"inputTokens":4}}}})",
       ""},
      {R"({"method":"_x.ai/session/update","params":{"update":{"usage":{"inputTokens":4}}}})", ""},
      {head + R"("params":{"update":{"usage":{"inputTokens":4},"prompt_id":""}},"n":1e400})", ""},
      {head + R"("params":{"update":{"usage":{"inputTokens":4},"prompt_id":"q"}},"n":2E2})",
       "q:unknown 4/0/0 1700000000 - 0;"},
      {head + R"("params":{"update":{"usage":{"inputTokens":4},"prompt_id":"7e400 \"9e9"}}})",
       "7e400 \"9e9:unknown 4/0/0 1700000000 - 0;"},
      {head + R"("params":{"update":{"usage":{"inputTokens":4}}},"x":"a\\","n":1e400})", ""},
      {head + R"("params":{"update":{"usage":{"inputTokens":4}}},"d":)" + deep + "}", ""},
      {"\xef\xbb\xbf" + head + R"("params":{"update":{"usage":{"inputTokens":4}}}})",
       "idx0:unknown 4/0/0 1700000000 - 0;"},
      {head + R"("params":{"update":{"usage":{"inputTokens":4}}}} x)", ""},
  };
  // A refused line shows as an empty string and not as an error: ok() must hold in every case. For
  // example, 18446744073709551616 is 2^64, one above the largest 64-bit count, so with an input of
  // -0 that line has no tokens and gives nothing.
  for (const auto& c : cases) {
    // The trace is cut because the deeply nested line runs to more than 1200 characters.
    SCOPED_TRACE(c.line.substr(0, 160));
    testing::TempHome home;
    // The folder's name becomes the session id, so each request id starts with "grok_session:s:",
    // which is stripped below.
    const fs::path file = home.root() / "s" / "updates.jsonl";
    testing::write_file(file, c.line + "\n");
    auto r = parse_grok_update_log(file);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string got;
    for (const UsageRecord& rec : *r) {
      // Writes a record as id, input/output/cache read, time, cost and partial flag. Cost is
      // scaled by 1e10 and rounded, which turns it back into ticks: costUsdTicks 5 is a cost of
      // 5e-10 and prints as 5. So the first case's m-a reads "p:m-a 0/3/0 1700000000 5 1;".
      got += rec.request_id.substr(std::string("grok_session:s:").size()) + " " +
             std::to_string(rec.input_tokens) + "/" + std::to_string(rec.output_tokens) + "/" +
             std::to_string(rec.cache_read_tokens) + " " + std::to_string(rec.created_at) + " " +
             (rec.reported_cost ? std::to_string(std::llround(*rec.reported_cost * 1e10)) : "-") +
             " " + (rec.cost_partial ? "1" : "0") + ";";
    }
    EXPECT_EQ(got, c.records);
  }
}

TEST(GrokReader, ListingSkipsLinks) {
  testing::TempHome home;
  const fs::path grok = home.home() / ".grok";
  fs::create_directories(grok / "sessions/a");
  fs::create_directories(grok / "archived_sessions/b");
  fs::create_directories(home.root() / "outside");
  testing::write_file(grok / "sessions/a/updates.jsonl", "");
  testing::write_file(grok / "archived_sessions/b/updates.jsonl", "");
  testing::write_file(home.root() / "outside/updates.jsonl", "");
  // The target comes first and the link second. Following the link would add a third log to the
  // list.
  fs::create_directory_symlink(home.root() / "outside", grok / "sessions/link");
  const PathList list = list_grok_update_logs();
  ASSERT_EQ(list.size(), 2u);
  // Logs under sessions come before those under archived_sessions, which is not the byte order of
  // their full paths.
  EXPECT_EQ(list[0].parent_path().filename(), "a");
  EXPECT_EQ(list[1].parent_path().filename(), "b");
}

}  // namespace
}  // namespace lumenhold::usage_stats
