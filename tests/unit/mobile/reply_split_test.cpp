#include "mobile/reply_split.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace lumenhold::mobile {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::vector<std::size_t> char_lengths(const std::vector<std::string>& pieces) {
  std::vector<std::size_t> out;
  for (const std::string& p : pieces) out.push_back(foundation::char_count(p));
  return out;
}

TEST(ReplySplit, CutsAtLinesAndSentencesWithinTheLimit) {
  // An ASCII text of 2000 characters whose only line feed is character `at`.
  auto with_line_feed_at = [](std::size_t at) {
    return repeat("a", at - 1) + "\n" + repeat("b", 2000 - at);
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {"exactly the limit", repeat("x", 1800), 1800, {1800}},
      {"limit + 1, nowhere to cut", repeat("x", 1801), 1800, {1800, 1}},
      {"line feed at 1000: cut after it", with_line_feed_at(1000), 1800, {999, 1000}},
      {"line feed at 800: before half, cut at the limit",
       with_line_feed_at(800),
       1800,
       {1800, 200}},
      {"a full stop in a file name counts",
       repeat("a", 999) + "." + repeat("b", 1000),
       1800,
       {1000, 1000}},
      {"the Lark limit", repeat("x", 3501), 3500, {3500, 1}},
      {"blanks around pieces are trimmed",
       "  " + repeat("x", 1000) + "\n   \n" + repeat("y", 900),
       1000,
       {1000, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(char_lengths(split_reply_text(c.text, c.limit)), c.lengths);
  }
}

TEST(ReplySplit, ChineseFullStopIsJudgedByItsByteOffset) {
  // The only "。" is character 400, byte offset 1200: not below 900, so it cuts.
  const std::string text = repeat("中", 399) + "。" + repeat("文", 1600);
  const auto pieces = split_reply_text(text, 1800);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(foundation::char_count(pieces[0]), 400u);
  EXPECT_TRUE(pieces[0].ends_with("。"));
  EXPECT_EQ(foundation::char_count(pieces[1]), 1600u);
}

TEST(ReplySplit, SevenPiecesWorthGiveFiveEndingInTheNotice) {
  const auto pieces = split_reply_text(repeat("x", 1800 * 6 + 5), 1800);
  ASSERT_EQ(pieces.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pieces[i], repeat("x", 1800));
  EXPECT_EQ(pieces[4], repeat("x", 1788) + "\n\n[回复过长，已截断]");
  EXPECT_EQ(foundation::char_count(pieces[4]), 1800u);
}

TEST(ReplySplit, BlankRepliesGiveTheFallbackSentence) {
  for (const char* text : {"", "   ", "\n\t \n", "\u3000"}) {
    EXPECT_EQ(split_reply_text(text, 1800),
              std::vector<std::string>{"Codex 没有返回可发送的文本。"});
  }
}

}  // namespace
}  // namespace lumenhold::mobile
