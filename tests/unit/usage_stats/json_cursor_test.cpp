#include "usage_stats/internal/json_cursor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/files.h"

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
