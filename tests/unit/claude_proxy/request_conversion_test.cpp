/*
 * Runs Anthropic-style request bodies through the conversion to OpenAI chat requests and compares
 * the result with exact JSON text. Each body in the main table and the fixture goes through two
 * conversions, one that returns a document and one that writes text directly, and both must end in
 * the same bytes. Smaller tests pin the helpers for tools, text blocks and the image placeholder.
 * The last test covers requests that keep their format and only get another model name; there too,
 * the direct writer is held against a modified copy of the document.
 */
#include "claude_proxy/request_conversion.h"
#include "claude_proxy/internal/json_access.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "unit/support/temp_home.h"

namespace lumenhold::claude_proxy {
namespace {

// One row of the table below. The members are plain pointers to string literals, which live as
// long as the program, so rows own nothing and need no cleanup.
struct RequestCase {
  const char* description;
  const char* request;
  // Handed over untrimmed on purpose, because trimming is part of what is tested: "  gpt-4o \t"
  // must arrive as "gpt-4o". A blank target counts as none, and then the request's own model is
  // used with its blanks kept.
  const char* target_model;
  const char* expected;  // compact, members in byte order, as sent upstream
};

// Requests may be spread over lines because the parser skips whitespace, but expected texts must
// be exactly what dump() writes. Blocks may change places: a user message holding t1, x, image,
// t2, y gives the tool messages t1 and t2 first and then one user message with x, the placeholder
// and y. Missing and null often differ: without tool_choice nothing is written, with null it
// becomes "auto"; a missing input_schema becomes {"type":"object"}, while null stays null. A new
// row needs only these four strings, since the test loops over the whole table.
const RequestCase kRequestCases[] = {
    {"system text, a plain message, the target model trimmed",
     R"({"model":"claude-sonnet-4","system":"Be brief.","messages":[{"role":"user","content":"hi"}],"max_tokens":1024})",
     "  gpt-4o \t",
     R"({"max_tokens":1024,"messages":[{"content":"Be brief.","role":"system"},{"content":"hi","role":"user"}],"model":"gpt-4o"})"},
    {"system blocks joined by a line feed; a text without type counts, blocks without string text "
     "do not",
     R"({"system":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}},{"text":"b"},{"type":"text"},{"type":"text","text":5}],"messages":[]})",
     "m", R"({"messages":[{"content":"a\nb","role":"system"}],"model":"m"})"},
    {"an empty system string gives no system message", R"({"system":"","messages":[]})", "m",
     R"({"messages":[],"model":"m"})"},
    {"system blocks without any string text give no system message",
     R"({"system":[{"type":"image"},{"type":"text","text":null}],"messages":[]})", "m",
     R"({"messages":[],"model":"m"})"},
    {"a blank target model keeps the request's model, blanks included",
     R"({"model":" claude-x ","messages":[]})", " \t ", R"({"messages":[],"model":" claude-x "})"},
    {"with neither a target nor a request model the model is empty", R"({"model":7,"messages":[]})",
     "", R"({"messages":[],"model":""})"},
    {"tool results go first as tool messages, then one user message with text and image "
     "placeholders",
     R"({"messages":[{"role":"user","content":[
        {"type":"tool_result","tool_use_id":"t1","content":"r1"},
        {"type":"text","text":"x"},
        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}},
        {"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"a"},{"type":"image","source":{}},{"text":"no type"}]},
        {"type":"text","text":"y"}]}]})",
     "m",
     R"({"messages":[{"content":"r1","role":"tool","tool_call_id":"t1"},{"content":"a\n[image 内容已省略]\n[ 内容已省略]","role":"tool","tool_call_id":"t2"},{"content":"x\n[图片已省略：当前上游不支持图像输入]\ny","role":"user"}],"model":"m"})"},
    {"tool result contents: error flag, null, absent, object, number, missing id",
     R"({"messages":[{"role":"user","content":[
        {"type":"tool_result","tool_use_id":"e","content":"boom","is_error":true},
        {"type":"tool_result","tool_use_id":"s","content":"ok","is_error":"true"},
        {"type":"tool_result","tool_use_id":"n","content":null},
        {"type":"tool_result","tool_use_id":"a"},
        {"type":"tool_result","tool_use_id":"o","content":{"z":1,"a":[true]}},
        {"type":"tool_result","tool_use_id":"d","content":2.5,"is_error":true},
        {"type":"tool_result","content":"no id"}]}]})",
     "m",
     R"({"messages":[{"content":"[tool error] boom","role":"tool","tool_call_id":"e"},{"content":"ok","role":"tool","tool_call_id":"s"},{"content":"null","role":"tool","tool_call_id":"n"},{"content":"","role":"tool","tool_call_id":"a"},{"content":"{\"a\":[true],\"z\":1}","role":"tool","tool_call_id":"o"},{"content":"[tool error] 2.5","role":"tool","tool_call_id":"d"},{"content":"no id","role":"tool","tool_call_id":""}],"model":"m"})"},
    {"a user message of thinking blocks only yields nothing",
     R"({"messages":[{"role":"user","content":[{"type":"thinking","thinking":"x"},{"type":"document"},{"text":"no type"}]}]})",
     "m", R"({"messages":[],"model":"m"})"},
    {"assistant texts are joined without separator; tool_use input in byte order; thinking dropped",
     R"({"messages":[{"role":"assistant","content":[
        {"type":"thinking","thinking":"hmm","signature":"sig"},
        {"type":"text","text":"Hel"},
        {"type":"tool_use","id":"toolu_1","name":"Read","input":{"b":1,"a":"é"}},
        {"type":"text","text":"lo"},
        {"type":"tool_use","name":"Bash"}]}]})",
     "m",
     R"({"messages":[{"content":"Hello","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":\"é\",\"b\":1}","name":"Read"},"id":"toolu_1","type":"function"},{"function":{"arguments":"{}","name":"Bash"},"id":"","type":"function"}]}],"model":"m"})"},
    {"an assistant message of tool_use only has null content; any input type is written as JSON",
     R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"f","input":[1,"2"]}]}]})",
     "m",
     R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"[1,\"2\"]","name":"f"},"id":"t","type":"function"}]}],"model":"m"})"},
    {"an assistant message with one empty text has empty content and no tool_calls; one of "
     "thinking only is dropped",
     R"({"messages":[{"role":"assistant","content":[{"type":"text","text":""}]},{"role":"assistant","content":[{"type":"redacted_thinking","data":"x"}]}]})",
     "m", R"({"messages":[{"content":"","role":"assistant"}],"model":"m"})"},
    {"messages without usable content are skipped; an unusual role passes; no role means user",
     R"({"messages":[{"role":"user","content":null},{"role":"user","content":3},{"role":"user","content":{"type":"text"}},{"role":"user"},"text",
        {"role":"system","content":"be nice"},{"content":"no role"},{"role":"user","content":""}]})",
     "m",
     R"({"messages":[{"content":"be nice","role":"system"},{"content":"no role","role":"user"},{"content":"","role":"user"}],"model":"m"})"},
    {"numbers: only a non-negative integer max_tokens; any number for temperature and top_p",
     R"({"messages":[],"max_tokens":1024.5,"temperature":0,"top_p":0.7})", "m",
     R"({"messages":[],"model":"m","temperature":0,"top_p":0.7})"},
    {"negative max_tokens and text numbers are dropped",
     R"({"messages":[],"max_tokens":-1,"temperature":"0.5","top_p":null})", "m",
     R"({"messages":[],"model":"m"})"},
    {"stop sequences are copied; stream true asks for usage",
     R"({"messages":[],"stop_sequences":["\n\nHuman:","END"],"stream":true})", "m",
     R"({"messages":[],"model":"m","stop":["\n\nHuman:","END"],"stream":true,"stream_options":{"include_usage":true}})"},
    {"an empty stop list, stream false and stream as text write nothing",
     R"({"messages":[],"stop_sequences":[],"stream":"true"})", "m",
     R"({"messages":[],"model":"m"})"},
    {"tools become function tools; nameless ones are dropped; defaults for missing parts",
     R"({"messages":[],"tools":[
        {"name":"Read","description":"Reads a file","input_schema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]},"cache_control":{"type":"ephemeral"}},
        {"type":"custom","name":"Bare"},
        {"description":"no name"},
        {"name":"Null","input_schema":null,"description":5}],
        "tool_choice":{"type":"tool","name":"Read"}})",
     "m",
     R"({"messages":[],"model":"m","tool_choice":{"function":{"name":"Read"},"type":"function"},"tools":[{"function":{"description":"Reads a file","name":"Read","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"},{"function":{"description":"","name":"Bare","parameters":{"type":"object"}},"type":"function"},{"function":{"description":"","name":"Null","parameters":null},"type":"function"}]})"},
    {"tools that all lack a name write no tools; tool_choice any is required even without tools",
     R"({"messages":[],"tools":[{"description":"x"},{"name":1}],"tool_choice":{"type":"any"}})",
     "m", R"({"messages":[],"model":"m","tool_choice":"required"})"},
    {"tool_choice none", R"({"messages":[],"tool_choice":{"type":"none"}})", "m",
     R"({"messages":[],"model":"m","tool_choice":"none"})"},
    {"tool_choice auto",
     R"({"messages":[],"tool_choice":{"type":"auto","disable_parallel_tool_use":true}})", "m",
     R"({"messages":[],"model":"m","tool_choice":"auto"})"},
    {"tool_choice as an empty object", R"({"messages":[],"tool_choice":{}})", "m",
     R"({"messages":[],"model":"m","tool_choice":"auto"})"},
    {"tool_choice null", R"({"messages":[],"tool_choice":null})", "m",
     R"({"messages":[],"model":"m","tool_choice":"auto"})"},
    {"tool_choice tool without a name", R"({"messages":[],"tool_choice":{"type":"tool"}})", "m",
     R"({"messages":[],"model":"m","tool_choice":{"function":{"name":""},"type":"function"}})"},
    {"metadata, thinking, top_k and other members are dropped",
     R"({"model":"claude","messages":[],"metadata":{"user_id":"u1"},"thinking":{"type":"enabled","budget_tokens":2048},"top_k":5,"service_tier":"auto"})",
     "", R"({"messages":[],"model":"claude"})"},
    {"a request that is no object", R"([1,2])", " m ", R"({"messages":[],"model":"m"})"},
    {"a request that is a string, without target model", R"("text")", "",
     R"({"messages":[],"model":""})"},
};

TEST(AnthropicRequestToOpenAi, ConvertsRequestBodies) {
  for (const RequestCase& c : kRequestCases) {
    // The expectations in the loop do not stop the test, so one run can report several rows; the
    // trace says which row each failure belongs to.
    SCOPED_TRACE(c.description);
    const Json request = Json::parse(c.request);
    // Taken before either conversion runs, so that the last comparison in the loop shows whether
    // one of them altered its input.
    const Json before = request;
    EXPECT_EQ(anthropic_request_to_openai(request, c.target_model).dump(), c.expected);
    // The text the upstream gets is the writer's, byte for byte.
    EXPECT_EQ(anthropic_request_to_openai_text(request, c.target_model), c.expected);
    EXPECT_EQ(request, before);
  }
}

// size() counts bytes, not characters. The placeholder in the table's image row has 17 characters
// of three UTF-8 bytes each between two ASCII brackets: 17 * 3 + 2 = 53.
TEST(AnthropicRequestToOpenAi, PlaceholderIsFiftyThreeBytes) {
  EXPECT_EQ(kImageOmittedPlaceholder.size(), 53u);
}

// A request as Claude Code sends it, and the body an OpenAI upstream gets.
TEST(AnthropicRequestToOpenAi, ConvertsAClaudeCodeRequest) {
  // A named local lasts until the end of the test; an unnamed temporary would be gone after its
  // own statement.
  lumenhold::testing::TempHome home;
  // Binary mode keeps line endings as stored. A file that cannot be opened yields an empty string,
  // which is not valid JSON, so a wrong fixture path shows up at the parse below and not here.
  auto read = [](const char* name) {
    std::ifstream in(std::string(LH_FIXTURES_DIR) + "/claude_proxy/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  const Json request = Json::parse(read("claude_code_request.json"));
  // Parsed and dumped again instead of compared as raw text, so the layout of the fixture file
  // does not matter.
  const Json expected = Json::parse(read("claude_code_request.openai.json"));
  // Indented output makes a mismatch readable, since GoogleTest prints a line diff for multi-line
  // strings. The next check uses the compact form, because that is what the text writer produces.
  EXPECT_EQ(anthropic_request_to_openai(request, "deepseek-chat").dump(2), expected.dump(2));
  EXPECT_EQ(anthropic_request_to_openai_text(request, "deepseek-chat"), expected.dump());
}

// The element without a name is left out and the others keep their input order, b before a,
// although members inside each object are sorted. Missing parts get an empty description and the
// schema {"type":"object"}.
TEST(AnthropicToolsToOpenAi, ConvertsOnlyNamedToolsInOrder) {
  const Json tools = Json::parse(R"([{"name":"b"},{"x":1},{"name":"a","description":"d"}])");
  EXPECT_EQ(
      anthropic_tools_to_openai(tools).dump(),
      R"([{"function":{"description":"","name":"b","parameters":{"type":"object"}},"type":"function"},{"function":{"description":"d","name":"a","parameters":{"type":"object"}},"type":"function"}])");
  // An argument that is no array gives an empty list instead of an error.
  EXPECT_EQ(anthropic_tools_to_openai(Json::object()).dump(), "[]");
}

// No element is skipped, so positions in the result match those in the input. A text block without
// text gives an empty string; other elements give a marker naming their type. The type in the
// marker is empty for an object without one and for the bare number 5. This differs from system
// blocks, where a text without type counts and blocks without string text are ignored.
TEST(CollectTextBlocks, GivesOneTextPerElement) {
  const Json blocks = Json::parse(
      R"([{"type":"text","text":"a"},{"type":"text"},{"type":"image"},{"text":"t"},5])");
  // The extra parentheses are needed: the preprocessor would otherwise take the commas inside the
  // braces as separators between macro arguments.
  EXPECT_EQ(
      collect_text_blocks(blocks),
      (std::vector<std::string>{"a", "", "[image 内容已省略]", "[ 内容已省略]", "[ 内容已省略]"}));
}

}  // namespace
}  // namespace lumenhold::claude_proxy

namespace lumenhold::claude_proxy {
namespace {

// The pass-through body is written with the model replaced, without copying
// the request: byte for byte what the copy would have been.
TEST(PassThroughBody, ReplacesTheModelAsACopyWouldWithoutOne) {
  // The bodies vary where "model" falls in byte order. It comes after "messages" and "alpha",
  // before "zzz", and stands alone in the empty object. In the last body it sits between close
  // neighbours, after its own prefix "mode" and before "model\"q" and "models", so comparing only
  // the beginning of a name would put it in the wrong place.
  const char* bodies[] = {
      R"({"model":"claude-x","max_tokens":5,"messages":[{"role":"user","content":"hi"}]})",
      R"({"max_tokens":5,"messages":[]})",
      R"({"Zeta":1,"alpha":{"b":[1,2.5,"\u0001"],"a":null}})",
      R"({"zzz":true})",
      R"({})",
      R"({"mode":1,"model":2,"models":3,"模型":"中文","model\"q":4})",
  };
  for (const char* text : bodies) {
    SCOPED_TRACE(text);
    const Json body = Json::parse(text);
    Json copy = body;
    // Indexing adds the member if the body has none, so one statement covers both replacing and
    // inserting. The quotes in the new name make sure that the value is escaped when written.
    copy["model"] = "glm-4.6 \"fast\"";
    EXPECT_EQ(internal::compact_json_with_member(body, "model", Json("glm-4.6 \"fast\"")),
              internal::compact_json(copy));
  }
}

}  // namespace
}  // namespace lumenhold::claude_proxy
