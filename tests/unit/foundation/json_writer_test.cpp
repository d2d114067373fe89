#include "foundation/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/json.h"

namespace lumenhold::foundation {
namespace {

TEST(JsonWriter, EscapesStringsAsTheCompactSerialiser) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "plain text", R"("plain text")"},
      {"quote and back slash", "a\"b\\c", R"("a\"b\\c")"},
      {"slash kept", "a/b", R"("a/b")"},
      {"named escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"other control characters", "\x01\x0b\x0e\x1b\x1f", R"("\u0001\u000b\u000e\u001b\u001f")"},
      {"DEL as it is", "\x7f", "\"\x7f\""},
      {"non-ASCII as it is", "é 名 😀", "\"é 名 😀\""},
      {"escapes between runs", "ab\ncd\"", R"("ab\ncd\"")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.written) << c.what;
    // The same bytes as a tree's compact text.
    EXPECT_EQ(out, Json(c.text).dump()) << c.what;
    JsonWriter w;
    w.string(c.text);
    EXPECT_EQ(w.text(), c.written) << c.what;
  }
}

TEST(JsonWriter, WritesBytesThatAreNotUtf8Through) {
  const std::string cases[] = {"\xff", "a\xfe\xff", "\xe5\x90", "\xc0\xaf", "\xed\xa0\x80"};
  for (const std::string& text : cases) {
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x\"" + text + "\"");
  }
}

TEST(JsonWriter, PlacesCommasAndColons) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.number(std::uint64_t{18446744073709551615u});
  w.key("b\"");
  w.begin_array();
  w.number(std::int64_t{-9223372036854775807 - 1});
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.string("s");
  w.end_array();
  w.key(JsonKey("c"));
  w.begin_object();
  w.key(JsonKey("d"));
  w.number(std::uint32_t{0});
  w.key(JsonKey("e_f"));
  w.null();
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"a":18446744073709551615,"b\"":[-9223372036854775808,{},[],true,false,null,"s"],)"
            R"("c":{"d":0,"e_f":null}})");
}

TEST(JsonWriter, RealNumbers) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {12345678.9, "12345678.9"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, written] : cases) {
    JsonWriter w;
    w.number(value);
    EXPECT_EQ(w.text(), written) << value;
  }
  JsonWriter w;
  w.begin_array();
  w.number(1.5);
  w.number(std::nan(""));
  w.number(2.0);
  w.end_array();
  EXPECT_EQ(w.take(), "[1.5,null,2.0]");
}

}  // namespace
}  // namespace lumenhold::foundation
