/*
 * Holds JsonScan to the ordinary JSON parser as its reference. Texts it accepts must lead to the
 * same converted events and the same counts as the parsed document, and a table of texts it
 * declines says for each whether the parser would take it. The last test turns to writing: the
 * escaping of strings, and compact objects with one member added or replaced.
 */
#include "claude_proxy/internal/json_scan.h"

#include <gtest/gtest.h>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/stream_events.h"
#include "foundation/json.h"
#include "foundation/json_writer.h"

namespace lumenhold::claude_proxy {
namespace {

using internal::JsonScan;

// One state runs through all the chunks, so their order matters. The finish events are added as
// well, which brings whatever the state still holds at the end into the comparison.
std::string events_via_parser(const std::vector<std::string>& chunks) {
  OpenAiStreamState state;
  std::string out;
  for (const std::string& chunk : chunks)
    for (const std::string& e : openai_chunk_to_anthropic_events(state, Json::parse(chunk)))
      out += e;
  for (const std::string& e : openai_stream_finish_events(state)) out += e;
  return out;
}

// The same steps with one JsonScan for the whole stream, so anything left over from an earlier
// chunk would show as a difference. Declining a chunk fails the test here, even where the parser
// would take it.
std::string events_via_scan(const std::vector<std::string>& chunks) {
  OpenAiStreamState state;
  JsonScan scan;
  std::string out;
  for (const std::string& chunk : chunks) {
    EXPECT_TRUE(scan.read(chunk)) << chunk;
    for (const std::string& e : openai_chunk_to_anthropic_events(state, scan)) out += e;
  }
  for (const std::string& e : openai_stream_finish_events(state)) out += e;
  return out;
}

// Each inner list is one stream and starts with fresh state on both sides. No expected events are
// written out: the test shows that the two ways agree, not that the events themselves are right.
TEST(JsonScan, ChunksGiveTheSameEventsAsParsedOnes) {
  const std::vector<std::vector<std::string>> cases = {
      {R"({"id":"c1","model":"m","choices":[{"index":0,"delta":{"content":"Hi"}}]})",
       R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":7}})"},
      // Escapes of every kind, raw UTF-8, a pair of surrogates, white space.
      {" { \"id\" : \"c\\u0032\" , \"choices\" : [ { \"delta\" : { \"content\" : "
       "\"a\\nb\\t\\\"q\\\"\\\\ \\/ \\b\\f\\r \\u00e9 \\ud83d\\ude00 \\u0000 é 😀 \x7f\" } } ] "
       "}\r\n"},
      // The last of two members of one name counts.
      {R"({"choices":[{"delta":{"content":"first","content":"second"}}],"model":"a","model":"b"})"},
      {R"({"choices":[{"delta":{"reasoning_content":"think","reasoning":"other"}}]})",
       R"({"choices":[{"delta":{"reasoning":"more"}}]})",
       R"({"choices":[{"delta":{"content":""}},{"delta":{"content":"second choice"}}]})"},
      // Usage counts as a document holds them: -0 is 0, fractions and
      // values past 64 bits are not counts.
      {R"({"choices":[],"usage":{"prompt_tokens":-0,"completion_tokens":1.0}})"},
      {R"({"choices":[],"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":18446744073709551616}})"},
      {R"({"choices":[],"usage":{"prompt_tokens":1e2,"completion_tokens":-3}})"},
      {R"({"choices":[],"usage":{"prompt_tokens":"5","completion_tokens":null}})"},
      // Tool calls in fragments, numbered and told apart by id.
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t1","function":{"name":"get","arguments":"{\"a\":"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t2","function":{"name":"put","arguments":"[true,false,null]"}}]}}]})",
       R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"},
      // Values of other shapes where objects are expected.
      {R"([1,2,3])", R"("text")", R"({"choices":{"delta":"x"}})",
       R"({"choices":[{"delta":{"content":5,"tool_calls":{}}}]})", R"(null)"},
      {R"({"choices":[{"delta":{"content":"deep"},"x":[[[[{"a":[{}]}]]]]}]})"},
  };
  for (const auto& chunks : cases) EXPECT_EQ(events_via_scan(chunks), events_via_parser(chunks));
}

// A false from read does not mean the text is bad JSON. The last two rows are valid for the
// parser, so a caller has to ask the parser before it rejects a text.
TEST(JsonScan, DeclinesWhatItDoesNotReadAsTheParserDoes) {
  struct Case {
    std::string text;
    bool parser_accepts;
  };
  // The rows cover commas, number forms, literals, trailing text, surrogate escapes without their
  // partner, raw control characters and bytes that are not well-formed UTF-8.
  const std::vector<Case> cases = {
      {"", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[01]", false},
      {"[-]", false},
      {"[1.]", false},
      {"[1e]", false},
      {"[.5]", false},
      {"[tru]", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"1 2", false},
      {"{\"a\":1}x", false},
      {"\"\\ud800\"", false},
      {"\"\\udc00\"", false},
      {"\"\\ud800\\u0041\"", false},
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"a\x01\"", false},
      {"\"\x80\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"abc", false},
      // Left to the parser: a byte order mark, and nesting deeper than the
      // reader goes.
      {"\xEF\xBB\xBF{}", true},
      {std::string(200, '[') + std::string(200, ']'), true},
  };
  // One reader goes through all the rows, so each text after the first is read by a reader that
  // has just declined another.
  JsonScan scan;
  for (const Case& c : cases) {
    EXPECT_FALSE(scan.read(c.text)) << c.text;
    // Checks the table's own claim about the parser, so a row cannot be listed under the wrong
    // heading.
    EXPECT_EQ(foundation::parse_json_quietly(c.text).has_value(), c.parser_accepts) << c.text;
  }
}

TEST(JsonScan, ReadsCountsAsTheParsedDocumentHoldsThem) {
  // The long numbers sit at the edges of 64 bits: 2^64 - 1 and 2^64, then 2^63, one more than a
  // signed value holds, and one less than the smallest signed value.
  for (const char* token :
       {"0", "-0", "7", "-7", "1.0", "1e2", "0.5", "18446744073709551615", "18446744073709551616",
        "9223372036854775808", "-9223372036854775809"}) {
    JsonScan scan;
    ASSERT_TRUE(scan.read(token)) << token;
    const Json parsed = Json::parse(token);
    // Both sides go through non_negative_integer, once with the scanned value and once with the
    // parsed one, so they must agree on what is no count as well as on the number.
    EXPECT_EQ(internal::non_negative_integer(std::optional(scan.root())),
              internal::non_negative_integer(&parsed))
        << token;
  }
}

}  // namespace
}  // namespace lumenhold::claude_proxy

namespace lumenhold::claude_proxy {
namespace {

// The strings the converters write into events and bodies: escaped as the
// compact serialiser escapes them, bytes that are not UTF-8 written through.
TEST(JsonText, AppendedStringsAreEscapedAsBefore) {
  // Pairs of a text and the exact bytes written for it. The NUL row gives its length, since a
  // string built from the bare literal would end before the NUL. The byte \x7f and characters
  // beyond ASCII are written unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é 名 😀", "\"é 名 😀\""},
      {"a\xff\xfe b \xe5\x90", "\"a\xff\xfe b \xe5\x90\""},
  };
  for (const auto& [text, written] : cases) {
    // Starts with a character in it, so a function that overwrote the string instead of appending
    // would fail.
    std::string out = "x";
    foundation::append_json_string(out, text);
    EXPECT_EQ(out, "x" + written) << text;
  }
  const Json body = Json::parse(R"({"b":1,"model":"m","z":{"k":"\u0001"}})");
  // The new name begins with a, so it comes out ahead of "b": the added member takes its sorted
  // place and its name is escaped like any other string.
  EXPECT_EQ(internal::compact_json_with_member(body, "a\"\n", Json("v")),
            R"({"a\"\n":"v","b":1,"model":"m","z":{"k":"\u0001"}})");
  // A name already present gets the new value in the same place and is not written twice.
  EXPECT_EQ(internal::compact_json_with_member(body, "model", Json("x")),
            R"({"b":1,"model":"x","z":{"k":"\u0001"}})");
  // With no other members there must be no comma.
  EXPECT_EQ(internal::compact_json_with_member(Json::object(), "", Json(nullptr)), R"({"":null})");
}

}  // namespace
}  // namespace lumenhold::claude_proxy
