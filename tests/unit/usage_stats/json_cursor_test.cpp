#include "usage_stats/internal/json_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "foundation/files.h"
#include "foundation/text.h"

namespace lumenhold::usage_stats::internal {
namespace {

TEST(ValidUtf8, AgreesWithTheFoundation) {
  const std::string cases[] = {
      "",
      "plain ascii text that is longer than eight bytes",
      "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 end",
      "\xc0\xaf",          // overlong
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "abcdefgh\x80",      // stray continuation after a fast run
      "abc\xe4\xb8",       // cut off
      "\xff",
      "12345678\xf0\x9f\x98\x80"
      "12345678",
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(valid_utf8(s), foundation::is_valid_utf8(s));
  }
}

// Texts of 64 bytes and more take the vector check: every bad byte at every
// place in a block, across block ends and in the last, partial block.
TEST(ValidUtf8, LongTextsAgreeWithTheFoundation) {
  const std::string pieces[] = {"a",
                                "{\"k\":1}",
                                "\xc3\xa9",
                                "\xe4\xb8\xad",
                                "\xf0\x9f\x98\x80",
                                "\xed\x9f\xbf",
                                "\xf4\x8f\xbf\xbf",
                                "\xee\x80\x80"};
  const unsigned char bad[] = {0x80, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef,
                               0xf0, 0xf4, 0xf5, 0xf8, 0xfe, 0xff, 0x00, 0x7f};
  std::mt19937 rng(7);
  std::size_t checked = 0, valid = 0;
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const std::size_t length = 64 + rng() % 200;
    while (text.size() < length) text += pieces[rng() % std::size(pieces)];
    ASSERT_TRUE(foundation::is_valid_utf8(text));
    EXPECT_TRUE(valid_utf8(text));
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (const unsigned char b : bad) {
        std::string t = text;
        t[at] = static_cast<char>(b);
        ++checked;
        valid += foundation::is_valid_utf8(t);
        ASSERT_EQ(valid_utf8(t), foundation::is_valid_utf8(t)) << round << " " << at << " " << +b;
      }
      // Cut off here, and two bad bytes in a row.
      const std::string cut = text.substr(0, std::max<std::size_t>(at, 64));
      ASSERT_EQ(valid_utf8(cut), foundation::is_valid_utf8(cut)) << round << " cut " << at;
      if (at + 1 < text.size()) {
        std::string t = text;
        t[at] = static_cast<char>(bad[rng() % std::size(bad)]);
        t[at + 1] = static_cast<char>(bad[rng() % std::size(bad)]);
        ASSERT_EQ(valid_utf8(t), foundation::is_valid_utf8(t)) << round << " pair " << at;
      }
    }
  }
  // Both outcomes were met many times.
  EXPECT_GT(valid, checked / 20);
  EXPECT_LT(valid, checked / 2);
}

TEST(JsonCursor, AcceptsWhatAStrictParserAccepts) {
  const char* cases[] = {
      R"({"a":[1,-0,2.5e-3,true,false,null,{"b":"\u00e9\ud83d\ude00\n\"x\""}]})",
      R"(  [ ]  )",
      R"("\/\\\b\f\r\t")",
      R"({"a":1,})",
      R"([1,])",
      R"({"a" 1})",
      R"("\x")",
      R"("\ud800")",
      R"("\udc00x")",
      "\"tab\there\"",
      R"(01)",
      R"(1.)",
      R"(-)",
      R"(tru)",
      R"({"a":1} {"b":2})",
      R"([[[[[[[[[[]]]]]]]]]])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    JsonCursor c(text);
    const bool ours = c.skip_value() && c.finish();
    const bool strict = nlohmann::json::accept(text);
    EXPECT_EQ(ours, strict);
  }
}

// Strings of every length up to a few blocks, with runs of backslashes across
// the 64-byte steps of the vector scan, escapes good and bad, control and
// non-ASCII bytes: the cursor takes, decodes and ends them as a strict parser
// does, the text around them as it stands.
TEST(JsonCursor, StringsAgreeWithAStrictParser) {
  // The first eight are good and have no \u escape (which the vector scan
  // leaves to the byte-wise one).
  const std::string pieces[] = {
      "a",    "xyz ",     "\\\"",           "\\\\", "\\\\\\\\", "\\n",     "\\/",
      "\\t",  "\\u00e9",  "\\ud83d\\ude00", "\\x",  "\\u12g4",  "\\ud800", "\x01",
      "\x1f", "\xc3\xa9", "\xe4\xb8\xad",   "\xc3", "\xff",     "\\\\\\",  "\"",
      "\\"};
  const char* const after[] = {"", ",\"k\":1}", "                                   "};
  std::mt19937 rng(11);
  std::size_t taken = 0, tried = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string body;
    const std::size_t length = rng() % 220;
    while (body.size() < length) {
      // Mostly good pieces, so that long strings are met too.
      const std::size_t k = rng() % 100 < 97 ? rng() % 8 : rng() % std::size(pieces);
      body += pieces[k];
    }
    const std::string text = "\"" + body + "\"" + after[round % 3];
    std::string_view view;
    std::string scratch;
    JsonCursor c(text);
    const bool ours = c.read_string(view, scratch);
    // The strict parser's string: the longest prefix it takes as one.
    std::optional<std::string> strict;
    std::size_t strict_end = 0;
    for (std::size_t end = 1; end < text.size(); ++end) {
      if (text[end] != '"') continue;
      const std::string candidate = text.substr(0, end + 1);
      if (nlohmann::json::accept(candidate)) {
        strict = nlohmann::json::parse(candidate).get<std::string>();
        strict_end = end + 1;
        break;
      }
      // A quote that is not escaped ends it either way.
      std::size_t run = 0;
      while (text[end - 1 - run] == '\\') ++run;
      if (run % 2 == 0) break;
    }
    ++tried;
    ASSERT_EQ(ours, strict.has_value()) << round << ": " << text;
    // Skipped (not decoded), the same.
    JsonCursor skipping(text);
    ASSERT_EQ(skipping.skip_value(), strict.has_value()) << round << ": " << text;
    if (!ours) continue;
    ++taken;
    EXPECT_EQ(std::string(view), *strict) << text;
    EXPECT_EQ(c.pos(), strict_end) << text;
    EXPECT_EQ(skipping.pos(), strict_end) << text;
  }
  EXPECT_GT(taken, tried / 4);
  EXPECT_LT(taken, tried * 3 / 4);
}

TEST(JsonCursor, DecodesStringsAndCounts) {
  JsonCursor c(
      R"({"k\u0065y":"a\"b\u00e9\ud83d\ude00","n":18446744073709551615,"m":18446744073709551616,"f":1.0,"neg":-3})");
  std::string key_seen, value;
  std::optional<std::uint64_t> n, m, f, neg;
  ASSERT_TRUE(c.object([&](std::string_view key) {
    if (key == "key") {
      key_seen = key;
      return c.read_string(value);
    }
    if (key == "n") return read_count(c, n);
    if (key == "m") return read_count(c, m);
    if (key == "f") return read_count(c, f);
    return read_count(c, neg);
  }));
  EXPECT_EQ(key_seen, "key");
  EXPECT_EQ(value, "a\"b\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(n, UINT64_MAX);
  EXPECT_EQ(m, std::nullopt);
  EXPECT_EQ(f, std::nullopt);
  EXPECT_EQ(neg, std::nullopt);
}

}  // namespace
}  // namespace lumenhold::usage_stats::internal
