#include <gtest/gtest.h>

#include <algorithm>

#include "unit/support/temp_home.h"
#include "unit/usage_stats/fixtures.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace {

namespace fs = std::filesystem;

void make_sparse(const fs::path& p, std::uintmax_t size) {
  testing::write_file(p, "");
  fs::resize_file(p, size);
}

TEST(GeminiReader, FixtureChat) {
  auto r = parse_gemini_chat(kFixtures / "session-2025-10-01T10-00-gem1.json");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);  // all-zero tokens and a missing time give nothing
  const UsageRecord& m1 = (*r)[0];
  EXPECT_EQ(m1.request_id, "gemini_session:gem-1:m1");
  EXPECT_EQ(m1.app, "gemini");
  EXPECT_EQ(m1.model, "gemini-2.5-pro");
  EXPECT_EQ(m1.input_tokens, 10u);
  EXPECT_EQ(m1.output_tokens, 8u);  // output + thoughts
  EXPECT_EQ(m1.cache_read_tokens, 2u);
  EXPECT_EQ(m1.session_id, "gem-1");
  EXPECT_EQ(m1.project, std::nullopt);
  EXPECT_EQ(m1.created_at, *parse_timestamp_seconds("2025-10-01T10:00:05Z"));
  const UsageRecord& odd = (*r)[1];
  EXPECT_EQ(odd.request_id, "gemini_session:gem-1:unknown");
  EXPECT_EQ(odd.model, "unknown");
  EXPECT_EQ(odd.output_tokens, 0u);
  EXPECT_EQ(odd.created_at, *parse_timestamp_seconds("2025-10-01T08:00:07Z"));
}

TEST(GeminiReader, DocumentsAndFailures) {
  testing::TempHome home;
  const fs::path no_session = home.root() / "a.json";
  testing::write_file(
      no_session,
      R"({"messages":[{"id":"x","type":"gemini","timestamp":"2025-01-01T00:00:00Z","tokens":{"input":1}}]})");
  auto r = parse_gemini_chat(no_session);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].request_id, "gemini_session:unknown:x");
  EXPECT_EQ((*r)[0].session_id, std::nullopt);

  const fs::path bad = home.root() / "b.json";
  testing::write_file(bad, "{\"messages\": [");
  r = parse_gemini_chat(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("JSON 解析失败: ")) << r.error();

  const fs::path not_utf8 = home.root() / "c.json";
  testing::write_file(not_utf8, "{\"sessionId\":\"\xff\"}");
  r = parse_gemini_chat(not_utf8);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("无法读取文件: ")) << r.error();

  r = parse_gemini_chat(home.root() / "missing.json");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("无法读取文件元数据: ")) << r.error();

  // Above 50 MiB: no records and no error.
  const fs::path huge = home.root() / "huge.json";
  make_sparse(huge, kWholeFileLimit + 1);
  r = parse_gemini_chat(huge);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST(GeminiReader, ChatsReadOneAfterAnother) {
  // Files are read into one buffer kept from file to file: a small chat read
  // after a large one, and a folder where a chat should be, read as themselves.
  testing::TempHome home;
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
  r = parse_gemini_chat(small);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].request_id, "gemini_session:s:m0");

  const fs::path folder = home.root() / "folder.json";
  fs::create_directories(folder);
  r = parse_gemini_chat(folder);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("无法读取文件: ")) << r.error();
  r = parse_gemini_chat(small);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 1u);
}

TEST(GeminiReader, Listing) {
  testing::TempHome home;
  const fs::path tmp = home.home() / ".gemini/tmp";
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
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "grok_session:sess-xyz:p1:grok-3-mini", "grok_session:sess-xyz:p1:grok-4",
                     "grok_session:sess-xyz:idx4:unknown", "grok_session:sess-xyz:p2:grok-4",
                     "grok_session:sess-xyz:p3:unknown"}));
  const auto& v = *r;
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

TEST(GrokReader, ListingSkipsLinks) {
  testing::TempHome home;
  const fs::path grok = home.home() / ".grok";
  fs::create_directories(grok / "sessions/a");
  fs::create_directories(grok / "archived_sessions/b");
  fs::create_directories(home.root() / "outside");
  testing::write_file(grok / "sessions/a/updates.jsonl", "");
  testing::write_file(grok / "archived_sessions/b/updates.jsonl", "");
  testing::write_file(home.root() / "outside/updates.jsonl", "");
  fs::create_directory_symlink(home.root() / "outside", grok / "sessions/link");
  const PathList list = list_grok_update_logs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].parent_path().filename(), "a");
  EXPECT_EQ(list[1].parent_path().filename(), "b");
}

}  // namespace
}  // namespace lumenhold::usage_stats
