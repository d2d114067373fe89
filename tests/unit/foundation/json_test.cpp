#include "foundation/json.h"

#include <gtest/gtest.h>

#include "foundation/record.h"
#include "platform/json_parse.h"
#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;

TEST(WriteJsonFile, SortedKeysTwoSpacesNoFinalLineFeed) {
  testing::TempHome home;
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::object();
  v["list"] = Json::array({"中文", true, nullptr});
  v["empty"] = Json::array();
  const fs::path p = home.root() / "new/dir/out.json";
  ASSERT_TRUE(write_json_file(p, v).ok());
  EXPECT_EQ(testing::read_file(p),
            "{\n"
            "  \"alpha\": {},\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    \"中文\",\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"zeta\": 1\n"
            "}");
}

TEST(WriteRecordFile, KeepsDeclaredOrder) {
  testing::TempHome home;
  OrderedJson v;
  v["zeta"] = 1;
  v["alpha"] = "a";
  const fs::path p = home.root() / "r.json";
  ASSERT_TRUE(write_record_file(p, v).ok());
  EXPECT_EQ(testing::read_file(p), "{\n  \"zeta\": 1,\n  \"alpha\": \"a\"\n}");
}

TEST(ParseJson, StrictAndWithPositions) {
  EXPECT_TRUE(parse_json(R"({"a": [1, 2]} )").ok());
  struct Case {
    const char* what;
    std::string_view text;
  } bad[] = {
      {"empty", ""},
      {"comment", "{\"a\": 1 // c\n}"},
      {"trailing comma", "[1,]"},
      {"trailing garbage", "{} x"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      // The library stops reading at a NUL.
      {"bytes after a NUL", std::string_view("{\"a\":1}\0{\"b\":2}", 15)},
      {"a NUL after white space", std::string_view("[1] \0", 5)},
      {"a NUL in a string", std::string_view("[\"a\0\"]", 6)},
  };
  for (const auto& c : bad) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.what << ": " << r.error();
    EXPECT_NE(r.error().find(" column "), std::string::npos) << c.what;
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << c.what;
  }
  EXPECT_EQ(
      parse_json(std::string_view("{}\n \0", 5)).error(),
      "syntax error while parsing value - unexpected NUL byte; expected end of input at line 2 "
      "column 2");
  EXPECT_FALSE(parse_json_quietly(std::string_view("{}\0", 3)));
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2) << "a repeated key keeps its last value";
  // The bytes read last are not quoted: they can be part of a stored key.
  auto leak = parse_json(R"({"apiKey": sk-secret-123})");
  ASSERT_FALSE(leak.ok());
  EXPECT_EQ(leak.error().find("secret"), std::string::npos) << leak.error();
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
  return text;
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

// Ordered documents are built by our own builder: it must build what the
// library's builds, repeated names and large objects included.
TEST(ParseJson, OrderedDocumentsAreTheLibrarysOwn) {
  std::string wide = "{";
  for (int i = 40; i > 0; --i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += R"("k7":"again","k40":{"in":[1,{"k1":2,"k1":3}]},"k41":[]})";
  const std::string kTexts[] = {
      "null",
      "[]",
      "{}",
      R"("text")",
      R"([1,-2,3.5,true,false,null,"s",{"a":[]}])",
      R"({"b":1,"a":2,"b":3})",
      R"({"a":{"x":1},"a":[2],"c":{"d":{"e":{}}}})",
      R"([{"z":1,"y":2},{"y":3,"z":4}])",
      wide,
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    auto ours = parse_ordered_json(text);
    ASSERT_TRUE(ours) << ours.error();
    const OrderedJson library = OrderedJson::parse(text);
    EXPECT_EQ(*ours, library);
    EXPECT_EQ(ours->dump(), library.dump());
  }
  // Errors are the library's too.
  for (const char* text : {"{", R"({"a":1,})", R"({"a" 1})", "[1,]", "{} x"}) {
    SCOPED_TRACE(text);
    auto ours = parse_ordered_json(text);
    ASSERT_FALSE(ours);
    try {
      const OrderedJson parsed = OrderedJson::parse(text);
      (void)parsed;
      ADD_FAILURE() << "the library parsed it";
    } catch (const nlohmann::json::exception& e) {
      EXPECT_EQ(ours.error(), json_error_text(e));
    }
  }
}

TEST(ParseJson, AnObjectOfManyNamesKeepsItsOrder) {
  constexpr int kNames = 100000;
  std::string text = "{";
  for (int i = 0; i < kNames; ++i)
    text += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("n0":"last"})";
  auto parsed = parse_ordered_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(parsed->begin().key(), "n0");
  EXPECT_EQ(parsed->front(), "last");
  EXPECT_EQ(std::prev(parsed->end()).key(), "n" + std::to_string(kNames - 1));
}

TEST(ParseJson, NestingPastTheLimitIsAParseError) {
  const std::size_t limit = platform::kMaxJsonDepth;
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // empty: parses
  } cases[] = {
      {"at the limit", nested(limit), ""},
      {"one past the limit", nested(limit + 1),
       "recursion limit exceeded at line 1 column 1537"},  // 256 "[" + 256 "{\"k\":" + 1
      {"sixty thousand deep", nested(60000), "recursion limit exceeded at line 1 column 1537"},
      {"position counts lines and skips brackets in strings",
       "{\"a\": \"[[{\\\"\",\n\"b\": " + nested(limit) + "}",
       "recursion limit exceeded at line 2 column 1537"},
      {"an earlier syntax error is reported first", "[1,]" + nested(60000),
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at "
       "line 1 column 4"},
      {"wide but shallow is fine", "[" + repeated("[],", 100000) + "[]]", ""},
  };
  for (const auto& c : cases) {
    auto json = parse_json(c.text);
    auto ordered = parse_ordered_json(c.text);
    const bool quiet = parse_json_quietly(c.text).has_value();
    if (*c.error == '\0') {
      EXPECT_TRUE(json.ok()) << c.what << ": " << json.error();
      EXPECT_TRUE(ordered.ok()) << c.what;
      EXPECT_TRUE(quiet) << c.what;
      continue;
    }
    ASSERT_FALSE(json.ok()) << c.what;
    EXPECT_EQ(json.error(), c.error) << c.what;
    ASSERT_FALSE(ordered.ok()) << c.what;
    EXPECT_EQ(ordered.error(), c.error) << c.what;
    EXPECT_FALSE(quiet) << c.what;
  }
}

// A parse error inside a long string is told by its place, in the words of
// the library, and quotes none of the string: whatever the string holds
// (here the library's own words too), however long it is.
TEST(ParseJson, AnErrorInALongStringIsToldWithoutItsBytes) {
  const std::string kLong(200000, 'k');
  const std::string key = "sk-secret-" + kLong;
  const std::string column = std::to_string(12 + key.size());  // {"apiKey":" + key + the bad byte
  const std::string control =
      "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be "
      "escaped to \\u0001";
  const std::string cut =
      "syntax error while parsing value - invalid string: missing closing quote";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"a raw control character", "{\"apiKey\":\"" + key + "\x01\"}",
       control + " at line 1 column " + column},
      {"cut inside", "{\"apiKey\":\"" + key, cut + " at line 1 column " + column},
      {"a raw line feed", "{\"apiKey\":\"" + key + "\n\"}",
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
       "escaped to \\u000A or \\n at line 2 column 0"},
      {"in a member name", "{\"" + key + "\x01\":1}",
       "syntax error while parsing object key - invalid string: control character U+0001 (SOH) "
       "must be escaped to \\u0001; expected string literal at line 1 column " +
           std::to_string(3 + key.size())},
      {"a bad escape", "[\"" + key + "\\x\"]",
       "syntax error while parsing value - invalid string: forbidden character after backslash at "
       "line 1 column " +
           std::to_string(4 + key.size())},
      {"the mark's own words inside",
       "{\"apiKey\":\"sk-" + kLong + "'; last read: '" + kLong + "';\x01",
       control + " at line 1 column " + std::to_string(12 + 3 + 2 * kLong.size() + 17)},
      {"words that end like the library's, cut",
       "{\"apiKey\":\"sk-" + kLong + "'; expected end of input",
       cut + " at line 1 column " + std::to_string(12 + 3 + kLong.size() + 24)},
      {"on a later line", "{\n\"a\": \"" + kLong + "\x1f\"}",
       "syntax error while parsing value - invalid string: control character U+001F (US) must be "
       "escaped to \\u001F at line 2 column " +
           std::to_string(7 + kLong.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plain = parse_json(c.text);
    auto ordered = parse_ordered_json(c.text);
    auto record = RecordDocument::parse(c.text);
    ASSERT_FALSE(plain.ok());
    ASSERT_FALSE(ordered.ok());
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(plain.error(), c.error);
    EXPECT_EQ(ordered.error(), c.error);
    EXPECT_EQ(record.error(), c.error);
    EXPECT_EQ(plain.error().find("kkkk"), std::string::npos);
  }
}

TEST(ReadJsonConfigObject, TooDeepFileIsLeftAlone) {
  testing::TempHome home;
  const fs::path p = home.root() / "settings.json";
  const std::string text = "{\"env\": " + nested(60000) + "}";
  testing::write_file(p, text);
  for (bool comments : {false, true}) {
    auto r = read_json_config_object(p, comments);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "解析配置 " + p.string() +
                             " 失败，未覆盖原文件: recursion limit exceeded at line 1 column 1540");
  }
  EXPECT_EQ(testing::read_file(p), text);
}

TEST(StripJsonc, TableOfTexts) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  } cases[] = {
      {"line comment up to the line feed", "{\"a\": 1 // note\n}", "{\"a\": 1 \n}"},
      {"line comment at the end", "1 // x", "1 "},
      {"block comment becomes a space", "[1,/* two */2]", "[1, 2]"},
      {"unclosed block comment runs to the end", "[1 /* open", "[1  "},
      {"markers inside strings stay", R"({"u": "http://x/*y*/"})", R"({"u": "http://x/*y*/"})"},
      {"escaped quote keeps the string open", R"({"a": "q\" // not a comment"})",
       R"({"a": "q\" // not a comment"})"},
      {"trailing comma before brace", "{\"a\": 1,\n}", "{\"a\": 1\n}"},
      {"trailing comma before bracket", "[1, 2 , ]", "[1, 2  ]"},
      {"comma inside string untouched", R"(["a,]"])", R"(["a,]"])"},
      {"comment then trailing comma", "[1, // c\n]", "[1 \n]"},
      {"plain JSON unchanged", R"({"a": [1, {"b": null}]})", R"({"a": [1, {"b": null}]})"},
      {"address beside a real comment", R"({"u":"http://a//b"} // c)", R"({"u":"http://a//b"} )"},
      {"/*/ does not close the comment", "[1 /*/ x */, 2]", "[1  , 2]"},
      {"comma before bracket", "[1,2,]", "[1,2]"},
      {"comma before brace", R"({"a":1,})", R"({"a":1})"},
      {"CR of a commented line goes with it", "[1, // c\r\n2]", "[1, \n2]"},
      {"Unicode white space before a bracket", "[1,\u3000]", "[1\u3000]"},
      {"comma at the very end stays", "[1,", "[1,"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_jsonc(c.in), c.out) << c.what;
}

TEST(ReadJsonConfigObject, CasesOnDisk) {
  testing::TempHome home;
  const fs::path p = home.root() / "settings.json";
  const std::string shown = p.string();

  auto missing = read_json_config_object(p, false);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, Json::object());
  EXPECT_FALSE(fs::exists(p));

  testing::write_file(p, "{\n  // c\n  \"a\": 1,\n}");
  auto jsonc = read_json_config_object(p, true);
  ASSERT_TRUE(jsonc.ok()) << jsonc.error();
  EXPECT_EQ(jsonc->at("a"), 1);
  auto strict = read_json_config_object(p, false);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().rfind("解析配置 " + shown + " 失败，未覆盖原文件: ", 0), 0u)
      << strict.error();

  testing::write_file(p, "[1]");
  EXPECT_EQ(read_json_config_object(p, true).error(),
            "配置 " + shown + " 的根节点必须是 JSON 对象，未覆盖原文件");

  testing::write_file(p, "");
  EXPECT_EQ(read_json_config_object(p, true).error().rfind("解析配置 ", 0), 0u);

  fs::remove(p);
  fs::create_directories(p);
  EXPECT_EQ(read_json_config_object(p, true).error().rfind("读取配置 " + shown + " 失败: ", 0), 0u);
}

TEST(ReadJsonFile, ByteOrderMarkFails) {
  testing::TempHome home;
  const fs::path p = home.root() / "bom.json";
  testing::write_file(p, "\xEF\xBB\xBF{}");
  EXPECT_FALSE(read_json_file(p).ok());
  EXPECT_EQ(read_json_file(home.root() / "none.json").error(),
            "No such file or directory (os error 2)");
}

TEST(InvalidTypeError, NamesWhatWasFound) {
  EXPECT_EQ(invalid_type_error(OrderedJson::array(), "struct Profile"),
            "invalid type: sequence, expected struct Profile");
  EXPECT_EQ(invalid_type_error(OrderedJson("x"), "struct Profile"),
            "invalid type: string \"x\", expected struct Profile");
  EXPECT_EQ(invalid_type_error(OrderedJson(5), "a map"),
            "invalid type: integer `5`, expected a map");
}

}  // namespace
}  // namespace lumenhold::foundation
