#include "claude_proxy/response_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenhold::claude_proxy {
namespace {

struct ResponseCase {
  const char* description;
  const char* response;
  const char* expected;  // compact, as written to the client
};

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
             R"({"content":[{"signature":"","thinking":"plan","type":"thinking"},{"text":"ok","type":"text"},{"id":"a","input":{},"name":"f","type":"tool_use"},{"id":"toolu_proxy_1","input":[1,2],"name":"g","type":"tool_use"},{"id":"","input":{},"name":"h","type":"tool_use"},{"id":"d","input":5,"name":"","type":"tool_use"},{"id":"toolu_proxy_4","input":{},"name":"","type":"tool_use"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"tool_use","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
            {"only the first choice is read",
             R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
             R"({"content":[{"text":"first","type":"text"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})"},
};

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
    ASSERT_TRUE(converted.ok()) << body;
    EXPECT_EQ(*converted, openai_response_to_anthropic(Json::parse(body)).dump()) << body;
  }
}

TEST(OpenAiReplyBodyToAnthropic, ConvertsOrNamesTheParseFailure) {
  const auto converted =
      openai_reply_body_to_anthropic(R"({"choices":[{"message":{"content":"a"}}]})");
  ASSERT_TRUE(converted.ok()) << converted.error();
  EXPECT_EQ(
      *converted,
      R"({"content":[{"text":"a","type":"text"}],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}})");

  for (const char* body :
       {"", "<html>bad gateway</html>", "data: {\"choices\":[]}\n\n", "{\"a\":1} trailing"}) {
    const auto failed = openai_reply_body_to_anthropic(body);
    ASSERT_FALSE(failed.ok()) << body;
    EXPECT_TRUE(failed.error().starts_with("上游响应解析失败：")) << failed.error();
    EXPECT_GT(failed.error().size(), std::string_view("上游响应解析失败：").size()) << body;
  }
}

TEST(AnthropicErrorBody, IsTheAnthropicErrorObject) {
  EXPECT_EQ(anthropic_error_body("api_error", "上游返回 500：\"boom\""),
            R"({"error":{"message":"上游返回 500：\"boom\"","type":"api_error"},"type":"error"})");
}

}  // namespace
}  // namespace lumenhold::claude_proxy
