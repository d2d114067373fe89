/*
 * Fixes how a small, line-oriented TOML reader and writer behaves, including where it is more
 * lenient than TOML itself. Parsing goes from a cursor over text to single values, key paths and
 * table headers, and then to whole key-value lines collected in a JSON object. The rendering tests
 * go the other way, from JSON values to quoted TOML text. The last group covers helpers that look
 * at raw lines: splitting, tracking multi-line strings across lines and finding a trailing
 * comment.
 */
#include "foundation/toml_lines.h"

#include <gtest/gtest.h>

namespace lumenhold::foundation {
namespace {

// Reads one value from the start of the text and passes on nullopt when there is none. Whatever
// follows the value is not checked here, so a case that cares about the remainder needs another
// entry point.
std::optional<Json> value_of(std::string_view text) {
  TomlCursor c(text);
  return parse_toml_value(c);
}

TEST(TomlValues, BareTokensAndStrings) {
  // Numbers stay integers up to INT64_MAX and become doubles from 2^63 on. JSON has no infinity or
  // NaN, so both are expected as null. A token that fits no number or boolean form is kept as a
  // string instead of being refused, which is why "1_000" and the date come back as text.
  struct Case {
    const char* what;
    const char* text;
    std::optional<Json> want;
  } cases[] = {
      {"lower-case true", "true", Json(true)},
      {"True is a word", "True", Json("True")},
      {"leading zeros", "007", Json(7)},
      {"plus sign", "+5", Json(5)},
      {"minus zero", "-0", Json(0)},
      {"largest integer", "9223372036854775807", Json(INT64_MAX)},
      {"one past the largest integer is a float", "9223372036854775808",
       Json(9223372036854775808.0)},
      {"exponent", "1e3", Json(1000.0)},
      {"fraction alone", ".5", Json(0.5)},
      {"trailing point", "5.", Json(5.0)},
      {"inf", "inf", Json(nullptr)},
      {"NaN any case", "-NaN", Json(nullptr)},
      {"underscores stay text", "1_000", Json("1_000")},
      {"phrase", "a b c", Json("a b c")},
      {"single sign", "-", Json("-")},
      {"date", "1979-05-27", Json("1979-05-27")},
      {"comment after value", "42 # note", Json(42)},
      {"leading comments and blank lines", "\n# c\n\n  7", Json(7)},
      {"only a comment", "# nothing", std::nullopt},
      {"unicode escape", R"("\u0041")", Json("A")},
      {"surrogate escape appends nothing", R"("a\uD800b")", Json("ab")},
      {"unknown escape kept", R"("\x41")", Json("\\x41")},
      {"literal keeps backslashes", R"('C:\dir')", Json("C:\\dir")},
      {"unterminated string", R"("abc)", std::nullopt},
      {"multi-line with quotes and newlines", "\"\"\"a\"b\nc\"\"\"", Json("a\"b\nc")},
      {"multi-line literal", "'''x\\n'''", Json("x\\n")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_of(c.text), c.want) << c.what;
  }
}

TEST(TomlValues, ArraysAndInlineTables) {
  // Line ends, comments and a comma before the closing bracket are all accepted inside an array.
  EXPECT_EQ(value_of("[\n 1, # one\n \"two\",\n]"), Json::parse(R"([1,"two"])"));
  EXPECT_EQ(value_of("[1, 2"), std::nullopt);
  // A quoted string ends at its closing quote, so the next item needs a comma. Bare tokens differ,
  // as the next case shows.
  EXPECT_EQ(value_of(R"(["a" "b"])"), std::nullopt);
  EXPECT_EQ(value_of("[1 2]"), Json::parse(R"(["1 2"])")) << "a bare token runs to the bracket";
  EXPECT_EQ(value_of("[]"), Json::array());
  EXPECT_EQ(value_of("{ a.b = 1, c = 'x' }"), Json::parse(R"({"a":{"b":1},"c":"x"})"));
  // A repeated key is no error: the later value replaces the earlier one.
  EXPECT_EQ(value_of("{ a = 1, a = 2 }"), Json::parse(R"({"a":2})"));
  EXPECT_EQ(value_of("{\n a = 1,\n b = 2\n}"), Json::parse(R"({"a":1,"b":2})"));
  // Line ends may separate entries, as in the case above, but not a key from its equals sign.
  EXPECT_EQ(value_of("{ a\n= 1 }"), std::nullopt);
}

TEST(TomlValues, NestingIsCapped) {
  // Wraps 1 in the given number of brackets: nested(2) is "[[1]]".
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(value_of(nested(kMaxTomlDepth)).has_value());
  EXPECT_EQ(value_of(nested(kMaxTomlDepth + 1)), std::nullopt);
  // Depth has to be refused on the way down; a parser that recursed through all the brackets first
  // could exhaust the stack.
  EXPECT_EQ(value_of(nested(100000)), std::nullopt) << "no stack overflow";
  std::string tables;
  // The <= makes this loop run kMaxTomlDepth + 1 times, one table past the cap, with as many
  // closing braces added below. Inline tables thus count towards the limit just as arrays do.
  for (int i = 0; i <= kMaxTomlDepth; ++i) tables += "{a=";
  tables += "1" + std::string(kMaxTomlDepth + 1, '}');
  EXPECT_EQ(value_of(tables), std::nullopt);
}

TEST(TomlValues, KeyPaths) {
  // The dot inside quotes belongs to the key, while the bare dot separates parts and the blanks
  // around it are dropped.
  TomlCursor quoted(R"("a.b" . c = 1)");
  EXPECT_EQ(parse_toml_key_path(quoted), (TomlKeyPath{"a.b", "c"}));
  TomlCursor starts_with_equals("= 1");
  EXPECT_EQ(parse_toml_key_path(starts_with_equals), std::nullopt);
}

TEST(TomlHeaders, WhatCountsAsAHeader) {
  // Double brackets give the same path as single ones, so a caller cannot tell an array of tables
  // from a table by the result. A bracket inside quotes does not close the header, and only blanks
  // or a comment may follow it.
  struct Case {
    const char* line;
    std::optional<TomlKeyPath> want;
  } cases[] = {
      {"[a.b]", TomlKeyPath{"a", "b"}},
      {"  [[mcp_servers.x]]  ", TomlKeyPath{"mcp_servers", "x"}},
      {"[model_providers.\"my name\"] # comment", TomlKeyPath{"model_providers", "my name"}},
      {"[ a . b ]", TomlKeyPath{"a", "b"}},
      {"[\"]\"]", TomlKeyPath{"]"}},
      {"[a] junk", std::nullopt},
      {"[a", std::nullopt},
      {"[]", std::nullopt},
      {"a = 1", std::nullopt},
      {"[[a]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_toml_table_header(c.line), c.want) << c.line;
}

TEST(TomlKeyValues, ReadsCompleteLinesOnly) {
  EXPECT_EQ(parse_toml_key_values("custom = { name = \"x\" }"),
            Json::parse(R"({"custom":{"name":"x"}})"));
  // An entry whose value never ends is left out, and the result is an empty object rather than a
  // failure.
  EXPECT_EQ(parse_toml_key_values("custom = { name = \"x\","), Json::object());
  // The [t] line does not nest what follows: a.b lands at the top level. The entry for d is
  // dropped because of the text after its value, yet reading goes on, and the array is followed
  // over three lines.
  EXPECT_EQ(parse_toml_key_values(
                "# c\n\n[t]\na.b = 1\nc = \"s\" # note\nd = \"x\" junk\nargs = [\n \"-y\",\n]\n"),
            Json::parse(R"({"a":{"b":1},"c":"s","args":["-y"]})"));
}

// As toml++ reads them: a line end right after the opening quotes of a
// multi-line string is not part of it.
TEST(TomlKeyValues, MultiLineStringsDropTheLineEndAfterTheirQuotes) {
  // The line "[x" would look like a table header if the reader lost track of the open string. In b
  // the dropped line end is the two-byte \r\n, and c shows that text right after the quotes is
  // kept.
  EXPECT_EQ(
      parse_toml_key_values("a = \"\"\"\n[x\nend\"\"\"\nb = '''\r\nlit'''\nc = \"\"\"k\"\"\""),
      Json::parse(R"({"a":"[x\nend","b":"lit","c":"k"})"));
}

// As toml++ reads them: one or two quotes before the closing three belong to
// the string, and a backslash ending a line drops the line end and the
// blanks after it; either way no line inside the string is a key.
TEST(TomlKeyValues, MultiLineStringsEndAsTomlSays) {
  struct Case {
    const char* what;
    std::string text;
    Json want;
  };
  // In the second case the backslash escapes one quote, which leaves only two in a row, so the
  // string stays open over "k = 1". The five quotes that follow are two of text and three that
  // close. In the last case the blank before the backslash stays, while the blanks after it, both
  // line ends and the indent go, giving "a b".
  const Case cases[] = {
      {"one quote before the closing ones", "a=\"\"\"\nk=e\"\"\"\"",
       Json::parse(R"({"a":"k=e\""})")},
      {"an escaped quote, then two before the closing ones",
       "s = \"\"\"\n\\\"\"\"\nk = 1\n\"\"\"\"\"\nafter = 2\n",
       Json::parse(R"({"s":"\"\"\"\nk = 1\n\"\"","after":2})")},
      {"literal, two before the closing ones", "s = '''\nk = 1\n'''''\n",
       Json::parse(R"({"s":"k = 1\n''"})")},
      {"a backslash ending a line", "s = \"\"\"a \\  \n\n   b\"\"\"\n",
       Json::parse(R"({"s":"a b"})")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_toml_key_values(c.text), c.want) << c.what;
}

TEST(TomlRendering, QuotesKeysAndEntries) {
  EXPECT_EQ(toml_quote("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007F\"");
  EXPECT_EQ(toml_key("a-b_1"), "a-b_1");
  EXPECT_EQ(toml_key("a b"), "\"a b\"");
  EXPECT_EQ(toml_key(""), "\"\"");
  EXPECT_EQ(toml_env_entry("on", true), "on = \"true\"");
  EXPECT_EQ(toml_env_entry("n", 8), "n = \"8\"");
  // 2^64 does not fit an unsigned 64-bit integer, so the JSON parser holds it as a double and the
  // text is that of the double.
  EXPECT_EQ(toml_env_entry("big", Json::parse("18446744073709551616")),
            "big = \"1.8446744073709552e+19\"");
  EXPECT_EQ(toml_env_entry("none", nullptr), "none = \"null\"");
  // A JSON string goes in as its own text, quoted once; other types go in as their JSON text.
  EXPECT_EQ(toml_env_entry("s", "a\nb"), "s = \"a\\nb\"");
  EXPECT_EQ(toml_env_entry("arr", Json::parse("[1]")), "arr = \"[1]\"");
  EXPECT_EQ(toml_array_item(Json(42)), "\"42\"");
  EXPECT_EQ(json_items_to_strings({Json(42), Json("x"), Json(true)}),
            (std::vector<Json>{Json("42"), Json("x"), Json("true")}));
}

TEST(TomlLines, Splitting) {
  // The first splitter cuts at \n alone, so it keeps \r and yields an empty last item after a
  // final \n. The second also removes a \r before \n and yields no such item, but a \r on its own
  // does not split.
  EXPECT_EQ(split_newlines_owned("a\r\nb\n"), (std::vector<std::string>{"a\r", "b", ""}));
  EXPECT_EQ(split_newlines_owned(""), (std::vector<std::string>{""}));
  EXPECT_EQ(split_lines_owned("a\r\nb\rc\n"), (std::vector<std::string>{"a", "b\rc"}));
  EXPECT_TRUE(split_lines_owned("").empty());
}

TEST(TomlLines, MultilineStringTracking) {
  using M = TomlMultiline;
  // Each row feeds one line and the state left by the line before it. An escaped quote does not
  // count towards the closing three: after \" two more quotes keep the string open, three end it.
  // An ordinary string left open ends with its line and carries nothing over.
  struct Case {
    const char* line;
    M start;
    M want;
  } cases[] = {
      {"a = \"\"\"start", M::kNone, M::kBasic},
      {"still inside \\\"\"\" escaped", M::kBasic, M::kBasic},
      {"end\"\"\"", M::kBasic, M::kNone},
      {"end\"\"\"\"\" # the two before the closing three are the string's", M::kBasic, M::kNone},
      {"end\\\"\"\"\"", M::kBasic, M::kNone},
      {"x = '''lit", M::kNone, M::kLiteral},
      {"a = \"# not a comment \\\" x\" \"\"\"", M::kNone, M::kBasic},
      {"a = 1 # \"\"\" in a comment", M::kNone, M::kNone},
      {"a = '\"\"\"'", M::kNone, M::kNone},
      {"a = \"unterminated", M::kNone, M::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_line_end_state(c.line, c.start), c.want) << c.line;
}

TEST(TomlLines, TrailingComments) {
  // The result includes the blanks before the # and drops a final \r. It is empty unless the line
  // holds a key with a value that is complete on that line, so headers, open arrays and open
  // multi-line strings give nothing.
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"model = \"o3\"  # note", "  # note"},
      {"model = o3 # note", " # note"},
      {"  model=\"o3\"#tight", "#tight"},
      {"model = \"a # not\" # yes", " # yes"},
      {"\"quoted key\" = 1\t# c\r", "\t# c"},
      {"a = \"\"\"x\"\"\" # after a one-line multi-line string",
       " # after a one-line multi-line string"},
      {"model = \"o3\"", ""},
      {"model = \"o3\" junk # c", ""},
      {"# only a comment", ""},
      {"[t] # a header's", ""},
      {"a = \"\"\"starts a string # no comment", ""},
      {"a = [1, # inside an array", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_trailing_comment(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace lumenhold::foundation
