/*
 * Checks how OpenAI chat replies become Anthropic messages, and how upstream bodies that are no
 * usable reply are reported. The conversion exists in two forms: one works on a parsed document,
 * the other takes the raw body and returns either text or an error. A table fixes the output of
 * the document form, which then serves as the reference for the body form, first on chosen bodies
 * and then on generated ones. Where openai_reply_fault finds a fault in the parsed document, the
 * body form must fail with that same fault. The remaining tests pin the error messages and the
 * Anthropic error object.
 */
#include "claude_proxy/response_conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lumenhold::claude_proxy {
namespace {

// One row of the table, used twice: the first test checks the expected text, and the second feeds
// only the response to the body form.
struct ResponseCase {
  const char* description;
  const char* response;
  const char* expected;  // compact, as written to the client
};

// Blocks come out as thinking, text, then tool calls. A missing reply id gets a fixed name, but an
// empty one stays empty. Tool calls differ: a missing or empty id becomes toolu_proxy_ plus the
// position in tool_calls, counting the calls that have ids, so in the five-call row the positions
// 1, 2 and 4 are named and 0 and 3 keep "a" and "d". Arguments that do not parse give an empty
// object, while valid JSON of another kind, such as 5, is kept. Token counts written as 3.0 or "4"
// are read as 0.
const ResponseCase
    kResponseCases[] =
        {
            {"text with usage",
             R"({"id":"chatcmpl-1","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,"message":{"role":"assistant","content":"Hi 你好"},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":4,"total_tokens":16}})",
             R"({"content":[{"text":"Hi 你好","type":"text"}],"id":"chatcmpl-1","model":"gpt-4o","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":12,"output_tokens":4}})"},
            {"no choices, no usage, no id, no model", R"({"choices":[]})",
             R"({"content":[],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"a response that is no object", R"("oops")",
             R"({"content":[],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"a tool call without finish reason stops for tool use",
             R"({"id":"c","model":"m","choices":[{"message":{"content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"Read","arguments":"{\"path\":\"a\"}"}}]}}]})",
             R"({"content":[{"id":"call_1","input":{"path":"a"},"name":"Read","type":"tool_use"}],"id":"c","model":"m","role":"assistant","stop_reason":"tool_use","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"length gives max_tokens",
             R"({"id":"","model":"","choices":[{"message":{"content":"cut"},"finish_reason":"length"}]})",
             R"({"content":[{"text":"cut","type":"text"}],"id":"","model":"","role":"assistant","stop_reason":"max_tokens","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"an unknown finish reason gives end_turn; an empty content string adds no block",
             R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})",
             R"({"content":[],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"an empty reasoning_content hides reasoning",
             R"({"choices":[{"message":{"reasoning_content":"","reasoning":"hidden","content":"a"},"finish_reason":"stop"}]})",
             R"({"content":[{"text":"a","type":"text"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"thinking, text, then tool calls; reasoning read when reasoning_content is null",
             R"({"choices":[{"message":{"reasoning_content":null,"reasoning":"plan","content":"ok","tool_calls":[
        {"id":"a","function":{"name":"f","arguments":"{}"}},
        {"function":{"name":"g","arguments":"[1,2]"}},
        {"id":"","function":{"name":"h","arguments":"not json"}},
        {"id":"d","function":{"arguments":"5"}},
        "junk"]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":3.0,"completion_tokens":"4"}})",
             R"({"content":[{"signature":"","thinking":"plan","type":"thinking"},{"text":"ok","type":"text"},{"id":"a","input":{},"name":"f","type":"tool_use"},{"id":"toolu_proxy_1","input":[1,2],"name":"g","type":"tool_use"},{"id":"toolu_proxy_2","input":{},"name":"h","type":"tool_use"},{"id":"d","input":5,"name":"","type":"tool_use"},{"id":"toolu_proxy_4","input":{},"name":"","type":"tool_use"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"tool_use","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"an empty tool call id is named as a missing one",
             R"({"id":"c","model":"m","choices":[{"message":{"tool_calls":[{"id":"","function":{"name":"Read","arguments":"{}"}},{"id":"call_2","function":{"name":"Grep","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})",
             R"({"content":[{"id":"toolu_proxy_0","input":{},"name":"Read","type":"tool_use"},{"id":"call_2","input":{},"name":"Grep","type":"tool_use"}],"id":"c","model":"m","role":"assistant","stop_reason":"tool_use","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"only the first choice is read",
             R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
             R"({"content":[{"text":"first","type":"text"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
};

// The document form is lenient: {"choices":[]} or a bare string still gives a complete message
// with empty content. Refusing such replies is left to the body form, tested further down.
TEST(OpenAiResponseToAnthropic, ConvertsWholeReplies) {
  for (const ResponseCase& c : kResponseCases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(openai_response_to_anthropic(Json::parse(c.response)).dump(), c.expected);
  }
}

// A body is read without a document where it can be; the text must be the
// document path's, byte for byte.
TEST(OpenAiReplyBodyToAnthropic, WritesWhatTheDocumentPathWrites) {
  std::vector<std::string> bodies;
  for (const ResponseCase& c : kResponseCases) bodies.emplace_back(c.response);
  // These add what the table lacks: escapes and a surrogate pair, repeated members, members of the
  // wrong kind, and numbers at the edges, such as 18446744073709551615, the largest unsigned
  // 64-bit value.
  for (
      const char* body : {
          R"({"id":"a\"b\\c\u00e9\ud83d\ude00","model":"m\n","choices":[{"message":{"content":"x\u0001\t\/y","reasoning_content":"r\r"},"finish_reason":"stop"}]})",
          R"({"id":"first","id":"second","choices":[{"message":{"content":"a","content":"b"},"finish_reason":"length","finish_reason":"tool_calls"}]})",
          R"({"choices":[{"message":"text","finish_reason":7}],"usage":"none"})",
          R"({"choices":[{"message":{"content":["a"],"reasoning":5}}],"usage":{"prompt_tokens":-0,"completion_tokens":18446744073709551615}})",
          R"({"choices":[{"message":{"content":"a","tool_calls":[]}}],"usage":{"prompt_tokens":1e1,"completion_tokens":-1}})",
          R"({"choices":{"message":{"content":"not an array"}},"model":null,"id":5})",
          " [ ] ",
          "null",
      })
    bodies.emplace_back(body);
  // Past the size whose reader is kept.
  bodies.push_back(R"({"choices":[{"message":{"content":")" + std::string(40 * 1024, 'x') +
                   R"("}}]})");
  for (const std::string& body : bodies) {
    const auto converted = openai_reply_body_to_anthropic(body);
    // Parsed without a check, so each body in the list has to be valid JSON. Unparsable bodies
    // have their own test below.
    const Json parsed = Json::parse(body);
    // A reply without its message is a failure on both paths.
    if (const auto fault = openai_reply_fault(parsed)) {
      ASSERT_FALSE(converted.ok()) << body;
      EXPECT_TRUE(converted.error().starts_with(std::string(*fault) + "：")) << converted.error();
      // A failed conversion holds no text, so there is nothing to compare.
      continue;
    }
    // An assertion and not an expectation, because the next line reads the converted value, which
    // exists only on success.
    ASSERT_TRUE(converted.ok()) << body;
    EXPECT_EQ(*converted, openai_response_to_anthropic(parsed).dump()) << body;
  }
}

// Reply-shaped bodies: the members a reply has, in any order, repeated,
// missing or of the wrong kind, strings with and without escapes.
class RandomReply {
 public:
  // The same seed repeats the same bodies with one standard library. Another library may give
  // different ones, because the standard fixes the output of mt19937 but not the algorithm of
  // uniform_int_distribution.
  explicit RandomReply(unsigned seed) : rng_(seed) {}

  std::string make() {
    std::string out;
    // One body in twenty is a bare scalar, which is valid JSON but no object, so the fault path
    // gets exercised at the top level too.
    if (pick(20) == 0) {
      scalar(out);
    } else {
      object(out, kReply, 0);
    }
    return out;
  }

 private:
  // Selects the table an object draws its member names from; each name in turn carries the shape
  // of its value. kOther stands for values without a particular structure.
  enum Shape { kReply, kChoice, kMessage, kUsage, kCall, kOther };

  // Gives a number from 0 to n - 1, so pick(20) == 0 holds once in twenty draws on average. n must
  // be at least 1: with 0 the unsigned subtraction wraps to the largest size_t.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // Half of the entries are empty, so half of the calls add nothing. It is called only between
  // tokens, where JSON allows whitespace.
  void space(std::string& out) {
    static const char* const kSpace[] = {"", "", "", " ", "\n", " \t"};
    // The 6 is the length of the list above and has to change along with it.
    out += kSpace[pick(6)];
  }
  void scalar(std::string& out) {
    // Each entry is finished JSON and is appended as it stands, quotes and escapes included. The
    // two long numbers are the largest unsigned 64-bit value and the first one beyond it. The \x7f
    // sits in an ordinary literal between two raw ones, because a raw literal would keep the
    // backslash instead of producing the byte.
    static const char* const kScalars[] = {"null",
                                           "true",
                                           "false",
                                           "0",
                                           "-0",
                                           "12",
                                           "-3",
                                           "3.0",
                                           "1e2",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           R"("stop")",
                                           R"("length")",
                                           R"("tool_calls")",
                                           R"("content_filter")",
                                           R"("assistant")",
                                           R"("")",
                                           R"("Hello from the upstream.")",
                                           R"("chatcmpl-7")",
                                           R"("a\nb\"c\\d\/e\u00e9\ud83d\ude00")",
                                           (R"("中文 é)"
                                            "\x7f"
                                            R"(")"),
                                           R"("\u0000\u001f\t")",
                                           R"("{\"path\":\"a\"}")"};
    out += kScalars[pick(sizeof kScalars / sizeof *kScalars)];
  }
  // Recursion ends through depth: each nested object is opened with depth + 1, and from depth 4 on
  // only scalars are written. The text is therefore always finite and properly closed.
  void value(std::string& out, Shape shape, int depth) {
    // Wrong kinds are mixed in here: a member that should hold choices, a message, usage or calls
    // gets a scalar once in twelve times.
    if (depth >= 4 || pick(shape == kOther ? 5 : 12) == 0) return scalar(out);
    if (shape == kOther) {
      // Together with the draw above, a kOther value below the depth limit is a scalar in 1/5 +
      // 4/5 * 1/2 = 60 percent of cases, and an object or a list in 20 percent each.
      if (pick(2) == 0) return scalar(out);
      if (pick(2) == 0) return object(out, kOther, depth + 1);
    } else if (shape != kChoice && shape != kCall) {
      // Messages and usage are single objects in a reply, while choices and calls go on to the
      // list below.
      return object(out, shape, depth + 1);
    }
    // A list, mostly of the objects the shape names.
    out += '[';
    // Zero to three elements, so empty lists such as "choices":[] occur as well.
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      if (pick(6) == 0) {
        scalar(out);
      } else {
        object(out, shape, depth + 1);
      }
    }
    out += ']';
  }
  // Names are drawn independently for each member, which is how repeated, missing and reordered
  // members come about.
  void object(std::string& out, Shape shape, int depth) {
    struct Name {
      const char* name;
      Shape shape;
    };
    // Positions matter: the code below refers to "choices" as entry 3 and "error" as entry 5, and
    // to "message" as entry 1 of the next table. The last name holds a JSON escape that reads as
    // "id", so the same member also appears in a spelling that differs byte for byte.
    static const Name kReplyNames[] = {
        {"id", kOther},    {"model", kOther}, {"object", kOther},  {"choices", kChoice},
        {"usage", kUsage}, {"error", kOther}, {"created", kOther}, {"\\u0069d", kOther}};
    static const Name kChoiceNames[] = {
        {"index", kOther}, {"message", kMessage}, {"finish_reason", kOther}, {"delta", kMessage}};
    static const Name kMessageNames[] = {
        {"role", kOther},      {"content", kOther},   {"reasoning_content", kOther},
        {"reasoning", kOther}, {"tool_calls", kCall}, {"refusal", kOther}};
    static const Name kUsageNames[] = {
        {"prompt_tokens", kOther}, {"completion_tokens", kOther}, {"total_tokens", kOther}};
    static const Name kCallNames[] = {
        {"id", kOther}, {"type", kOther}, {"function", kOther}, {"name", kOther}};
    static const Name kOtherNames[] = {{"x", kOther}, {"name", kOther}, {"arguments", kOther}};
    // The tables have different lengths and thus different array types, so the choice is returned
    // as a pointer to the first entry plus a count.
    const auto names = [&]() -> std::pair<const Name*, std::size_t> {
      switch (shape) {
        case kReply:
          return {kReplyNames, std::size(kReplyNames)};
        case kChoice:
          return {kChoiceNames, std::size(kChoiceNames)};
        case kMessage:
          return {kMessageNames, std::size(kMessageNames)};
        case kUsage:
          return {kUsageNames, std::size(kUsageNames)};
        case kCall:
          return {kCallNames, std::size(kCallNames)};
        case kOther:
          break;
      }
      return {kOtherNames, std::size(kOtherNames)};
    }();
    // Mostly with what makes it a reply (choices, their message), and an
    // error seldom.
    const Name* wanted = shape == kReply    ? &kReplyNames[3]
                         : shape == kChoice ? &kChoiceNames[1]
                                            : nullptr;
    out += '{';
    // The extra one guarantees room for the wanted member: a reply has 1 to 8 members, a choice 1
    // to 5, and other objects 0 to 4.
    const std::size_t n = pick(shape == kReply ? 8 : 5) + (wanted != nullptr ? 1 : 0);
    // May equal n, a position the loop never reaches, and then no member is forced. With n = 3,
    // three objects out of four get the wanted member this way.
    const std::size_t at = pick(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      const Name* name = &names.first[pick(names.second)];
      // Puts in the wanted member at the drawn position, and also in place of three out of four
      // "error" members of a reply. Without that, many more bodies would be refused and never
      // reach the comparison of converted text.
      if (wanted != nullptr &&
          (i == at || (shape == kReply && name->name == kReplyNames[5].name && pick(4) > 0)))
        name = wanted;
      // Read after the possible swap, so that the name and the shape of its value come from the
      // same entry.
      const Name& chosen = *name;
      out += '"';
      out += chosen.name;
      out += "\":";
      space(out);
      // Depth is passed on unchanged, as value() adds one when it opens another object.
      value(out, chosen.shape, depth);
    }
    out += '}';
  }

  // Advanced by each draw, so successive calls of make() give different bodies, and adding or
  // moving a draw changes the bodies that follow.
  std::mt19937 rng_;
};

TEST(OpenAiReplyBodyToAnthropic, RandomRepliesConvertAsTheirDocuments) {
  RandomReply random(20251217);
  int converted_count = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string body = random.make();
    // Prints the generated body with a failure, so that it can be copied into the fixed list
    // above.
    SCOPED_TRACE(body);
    const Json parsed = Json::parse(body);
    const auto converted = openai_reply_body_to_anthropic(body);
    if (const auto fault = openai_reply_fault(parsed)) {
      ASSERT_FALSE(converted.ok());
      EXPECT_TRUE(converted.error().starts_with(std::string(*fault) + "：")) << converted.error();
      continue;
    }
    ASSERT_TRUE(converted.ok());
    EXPECT_EQ(*converted, openai_response_to_anthropic(parsed).dump());
    // Reached only by bodies that were converted; refused ones leave the loop round earlier and do
    // not count.
    ++converted_count;
  }
  // Enough of them are replies for the comparison to say something.
  EXPECT_GT(converted_count, 300);
}

// A success status with something else than a reply in it: the upstream
// failed, and the message says what came.
TEST(OpenAiReplyBodyToAnthropic, RefusesRepliesWithoutTheirMessage) {
  // The error is compared as a prefix. Rows ending in the colon check only the kind of fault, the
  // longer ones also check that the body is quoted after it. The row with "late" shows that an
  // error member wins even over a usable message.
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"error":{"message":"quota exceeded","type":"insufficient_quota"}})",
       R"(上游返回了错误：{"error":{"message":"quota exceeded","type":"insufficient_quota"}})"},
      {R"({"choices":[{"message":{"content":"a"}}],"error":"late"})", "上游返回了错误："},
      {R"({"choices":null})", R"(上游响应缺少 choices[0].message：{"choices":null})"},
      {R"({"choices":[]})", "上游响应缺少 choices[0].message："},
      {R"({"choices":"x"})", "上游响应缺少 choices[0].message："},
      {R"({"choices":[{"message":"text"}]})", "上游响应缺少 choices[0].message："},
      {R"({"choices":[{"delta":{"content":"a"}}]})", "上游响应缺少 choices[0].message："},
      {"[1,2]", "上游响应不是 JSON 对象：[1,2]"},
      {"null", "上游响应不是 JSON 对象："},
  };
  for (const auto& c : cases) {
    const auto converted = openai_reply_body_to_anthropic(c.body);
    ASSERT_FALSE(converted.ok()) << c.body;
    EXPECT_TRUE(converted.error().starts_with(c.error)) << converted.error();
  }
  // An error member that is null is no error.
  EXPECT_TRUE(
      openai_reply_body_to_anthropic(R"({"error":null,"choices":[{"message":{"content":"a"}}]})")
          .ok());
  // The quoted body is cut to 200 characters.
  const auto long_error =
      openai_reply_body_to_anthropic(R"({"error":")" + std::string(1000, 'e') + R"("})");
  ASSERT_FALSE(long_error.ok());
  // The quoted body starts with the ten characters {"error":" and so has room for 190 of the 1000
  // letters: 10 + 190 = 200. Comparing the whole string also shows that nothing is added after the
  // cut.
  EXPECT_EQ(long_error.error(), "上游返回了错误：{\"error\":\"" + std::string(190, 'e'));
}

// The rows draw the line as follows: a type of "message" is enough without content, and an array
// as content is enough without a type, but another type such as "ping" is refused even with an
// array. An error that is not null is reported as an upstream error, also when the type is
// "error".
TEST(AnthropicReplyFault, TakesOnlyAMessageObject) {
  const struct {
    const char* body;
    const char* fault;  // nullptr: a reply
  } cases[] = {
      {R"({"type":"message","content":[]})", nullptr},
      {R"({"type":"message"})", nullptr},
      {R"({"id":"msg","error":null,"content":[]})", nullptr},
      {"{}", "上游响应不是消息：{}"},
      {R"({"id":"msg","error":null})", "上游响应不是消息："},
      {R"({"type":"ping","content":[]})", "上游响应不是消息："},
      {R"({"content":"text"})", "上游响应不是消息："},
      {"<!DOCTYPE html><html><body>Bad gateway</body></html>",
       "上游响应不是 JSON 对象：<!DOCTYPE html><html><body>Bad gateway</body></html>"},
      {"{not json", "上游响应不是 JSON 对象：{not json"},
      {"event: message_start\ndata: {}\n\n", "上游响应不是 JSON 对象：event: message_start"},
      {"[]", "上游响应不是 JSON 对象：[]"},
      {R"({"error":{"message":"bad key","type":"invalid_request_error"}})",
       R"(上游返回了错误：{"error":{"message":"bad key","type":"invalid_request_error"}})"},
      {R"({"type":"error","error":{"type":"overloaded_error"}})", "上游返回了错误："},
      {"\x1f\x8b\x08\x00\x00\x00\x00\x00", "上游响应不是 JSON 对象：\x1f"},
  };
  for (const auto& c : cases) {
    const auto fault = anthropic_reply_fault(c.body);
    if (c.fault == nullptr) {
      // The streamed part is evaluated only when the check fails, so an empty fault is not
      // dereferenced here.
      EXPECT_FALSE(fault) << c.body << ": " << *fault;
      continue;
    }
    ASSERT_TRUE(fault) << c.body;
    EXPECT_TRUE(fault->starts_with(c.fault)) << *fault;
  }
}

// Text that does not parse gets its own message here, whereas anthropic_reply_fault reports it as
// not being a JSON object.
TEST(OpenAiReplyBodyToAnthropic, ConvertsOrNamesTheParseFailure) {
  const auto converted =
      openai_reply_body_to_anthropic(R"({"choices":[{"message":{"content":"a"}}]})");
  ASSERT_TRUE(converted.ok()) << converted.error();
  EXPECT_EQ(
      *converted,
      R"({"content":[{"text":"a","type":"text"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})");

  // The body has to be one JSON document and nothing more: a valid object followed by other text
  // fails too, as does an event stream line.
  for (const char* body :
       {"", "<html>bad gateway</html>", "data: {\"choices\":[]}\n\n", "{\"a\":1} trailing"}) {
    const auto failed = openai_reply_body_to_anthropic(body);
    ASSERT_FALSE(failed.ok()) << body;
    EXPECT_TRUE(failed.error().starts_with("上游响应解析失败：")) << failed.error();
    // Longer than the prefix alone, so some detail about the failure must follow the colon.
    EXPECT_GT(failed.error().size(), std::string_view("上游响应解析失败：").size()) << body;
  }
}

// The type comes first in the call and the message second, while the output is in byte order. The
// quotes in the message check that it is escaped.
TEST(AnthropicErrorBody, IsTheAnthropicErrorObject) {
  EXPECT_EQ(anthropic_error_body("api_error", "上游返回 500：\"boom\""),
            R"({"error":{"message":"上游返回 500：\"boom\"","type":"api_error"},"type":"error"})");
}

}  // namespace
}  // namespace lumenhold::claude_proxy
