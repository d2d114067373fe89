#include "claude_proxy/request_body.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "claude_proxy/internal/trimmed.h"
#include "claude_proxy/upstream_client.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {
namespace {

using foundation::Json;

// The body read quickly and the body of the parsed document agree on every
// text an upstream gets, byte for byte, and on what the walk reads of it.
void expect_same_as_document(std::string_view text) {
  SCOPED_TRACE(std::string(text.substr(0, 300)));
  auto quick = RequestBody::read(text);
  ASSERT_TRUE(quick) << quick.error();
  auto parsed = foundation::parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const RequestBody document(*parsed);
  for (std::string_view model : {"", " \t", "gpt-4o", " glm \"4.6\" ", "模型"}) {
    SCOPED_TRACE(std::string(model));
    EXPECT_EQ(quick->anthropic_text(model), document.anthropic_text(model));
    EXPECT_EQ(quick->openai_text(model), document.openai_text(model));
  }
  EXPECT_EQ(quick->stream(), stream_requested(*parsed));
  EXPECT_EQ(quick->model(), document.model());
}

const char* const kBodies[] = {
    R"({"model":"claude-bench","max_tokens":20,"messages":[{"role":"user","content":"Say hello."}]})",
    R"({"stream":true,"model":"m","messages":[],"max_tokens":-0})",
    R"({"stream":false,"stream":true,"messages":[]})",
    R"({"stream":"true","model":5,"messages":[]})",
    // Members out of order, of one name twice, with escaped and non-ASCII
    // names that sort by their bytes.
    R"({"zeta":1,"Alpha":2,"alpha":3,"\u0061lpha":4,"模型":5,"model\"q":6,"mode":7,"models":8})",
    R"({"b":{"y":[{"k":2,"j":1}],"x":null},"a":[]})",
    // Strings: every escape, pairs of surrogates, raw UTF-8, a DEL, a NUL.
    (R"({"model":"\u00e9\/\b\f\n\r\t\"\\ \ud83d\ude00 é 😀 \u0000 \u001f)"
     "\x7f"
     R"(","messages":[{"role":"user","content":"a\nb"}],"system":"\u4e2d\u6587"})"),
    // Numbers as the document holds them.
    R"({"max_tokens":18446744073709551615,"temperature":1.50,"top_p":1E2,"x":[0,-0,-0.0,1.0,1e-400,5e-324,18446744073709551616,-9223372036854775808,-9223372036854775809,123456789012345678901234567890,1.5e300,0.1]})",
    R"({"max_tokens":1e2,"temperature":-1,"top_p":0,"messages":[]})",
    R"({"max_tokens":9223372036854775808,"messages":[]})",
    // White space everywhere.
    (" \r\n\t{ \"model\" : \"m\" ,\n \"messages\" : [ { \"role\" : \"user\" , \"content\" : "
     "[ { \"type\" : \"text\" , \"text\" : \"x\" } ] } ] } \n"),
    // Every block kind the conversion reads, and values of odd shapes.
    R"({"system":[{"type":"text","text":"a"},{"text":"b"},{"text":1}],"messages":[
      {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"r"},{"type":"image"},{"x":1}],"is_error":true},
        {"type":"tool_result","tool_use_id":"t2","content":{"z":[1.0,2],"a":"\u00e9"}},{"type":"tool_result","content":null},
        {"type":"text","text":"x"},{"type":"image","source":{}},{"type":"document"}]},
      {"role":"assistant","content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"Hel"},
        {"type":"tool_use","id":"u","name":"Read","input":{"path":"/a","n":-0,"f":2.50}},{"type":"text","text":"lo"},{"type":"tool_use"}]},
      {"role":"assistant","content":[{"type":"tool_use","id":"v","name":"f","input":[1,"2",{"b":1,"a":2}]}]},
      {"role":"user","content":null},{"content":"no role"},"text",5,null,{"role":"system","content":"s"}],
      "stop_sequences":["\n\nHuman:"],"tool_choice":{"type":"tool","name":"Read"},
      "tools":[{"name":"Read","description":"d","input_schema":{"type":"object","properties":{"p":{"type":"string"}},"required":["p"]}},{"description":"nameless"},{"name":"N","input_schema":null}],
      "metadata":{"user_id":"u"},"thinking":{"type":"enabled","budget_tokens":1024}})",
    R"({"tool_choice":{"type":"any"},"tools":[{"name":1}],"stop_sequences":[],"messages":{}})",
    // Bodies that are no object.
    R"([1,{"model":"m"}])",
    R"("text")",
    R"(42)",
    R"(null)",
    R"({})",
};

TEST(RequestBody, ReadQuicklyWritesWhatTheDocumentWrites) {
  for (const char* text : kBodies) expect_same_as_document(text);
}

// Nested deeper than the quick reader goes, yet within the parser's limit:
// the document takes it, and nothing changes.
TEST(RequestBody, ADeepBodyGoesToTheDocument) {
  const std::string deep =
      R"({"model":"m","messages":[],"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
  expect_same_as_document(deep);
}

// Every text the reader declines gets the parser's own error, as before.
TEST(RequestBody, ErrorsAreTheParsersOwn) {
  const std::string too_deep = std::string(600, '[') + std::string(600, ']');
  const std::string cases[] = {
      "",
      "{",
      R"({"a":1,})",
      R"({"a":01})",
      R"({"a":1}x)",
      R"({"a":1e400})",
      R"({"a":[-1e309]})",
      R"({"a":"\ud800"})",
      R"({"a":"\x"})",
      "{\"a\":\"\x01\"}",
      "\xEF\xBB\xBF{}",
      too_deep,
      // The parser's library would stop at the NUL.
      std::string("{\"stream\":false,\"messages\":[]}\0{\"stream\":true}", 46),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    auto body = RequestBody::read(text);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "请求体不是有效 JSON：" + foundation::parse_json(text).error());
  }
  EXPECT_EQ(RequestBody::read("{\"a\":\"\xC0\xAF\"}").error(),
            "读取请求体失败：stream did not contain valid UTF-8");
  EXPECT_EQ(RequestBody::read("{\"a\":1}\xFF").error(),
            "读取请求体失败：stream did not contain valid UTF-8");
  EXPECT_EQ(RequestBody::read(std::string_view("{}\0\xA2", 4)).error(),
            "读取请求体失败：stream did not contain valid UTF-8");
}

TEST(RequestBody, AClaudeCodeRequestReadsAsItsDocument) {
  std::ifstream in(std::string(LH_FIXTURES_DIR) + "/claude_proxy/claude_code_request.json",
                   std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  ASSERT_FALSE(text.empty());
  expect_same_as_document(text);
}

// Random documents in the request's words: names the conversion reads (and
// others, some twice), strings with escapes, numbers of every form, values
// where objects are expected.
class RandomBody {
 public:
  explicit RandomBody(unsigned seed) : rng_(seed) {}

  std::string make() {
    std::string out;
    object(out, 0);
    return out;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  void space(std::string& out) {
    static const char* const kSpace[] = {"", "", "", " ", "\n", " \t"};
    out += kSpace[pick(6)];
  }
  void value(std::string& out, int depth) {
    static const char* const kScalars[] = {"null",
                                           "true",
                                           "false",
                                           "0",
                                           "-0",
                                           "7",
                                           "-3",
                                           "1.0",
                                           "2.50",
                                           "1e2",
                                           "-1E-2",
                                           "1e-400",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775809",
                                           "0.1",
                                           R"("text")",
                                           R"("tool_use")",
                                           R"("tool_result")",
                                           R"("image")",
                                           R"("assistant")",
                                           R"("user")",
                                           R"("")",
                                           R"("a\nb\"c\\d\/e\u00e9\ud83d\ude00")",
                                           (R"("中文 é)"
                                            "\x7f"
                                            R"(")"),
                                           R"("\u0000\u001f\t")"};
    const std::size_t kind = depth >= 4 ? 0 : pick(10);
    if (kind < 6) {
      out += kScalars[pick(sizeof kScalars / sizeof *kScalars)];
    } else if (kind < 8) {
      object(out, depth + 1);
    } else {
      out += '[';
      const std::size_t n = pick(4);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        space(out);
        value(out, depth + 1);
      }
      out += ']';
    }
  }
  void list_of_objects(std::string& out, int depth) {
    out += '[';
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      object(out, depth);
    }
    out += ']';
  }
  void object(std::string& out, int depth) {
    static const char* const kNames[] = {"model",        "messages",    "system", "role",
                                         "content",      "type",        "text",   "stream",
                                         "max_tokens",   "temperature", "top_p",  "stop_sequences",
                                         "tools",        "tool_choice", "name",   "description",
                                         "input_schema", "input",       "id",     "tool_use_id",
                                         "is_error",     "x",           "Z",      "\\u0061",
                                         "模型"};
    out += '{';
    const std::size_t n = pick(depth == 0 ? 8 : 5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      const std::string_view name = kNames[pick(sizeof kNames / sizeof *kNames)];
      out += '"';
      out += name;
      out += "\":";
      space(out);
      // Mostly lists of objects where the conversion looks for them.
      if (depth < 3 && pick(4) > 0 &&
          (name == "messages" || name == "content" || name == "system" || name == "tools")) {
        list_of_objects(out, depth + 1);
      } else {
        value(out, depth);
      }
    }
    out += '}';
  }

  std::mt19937 rng_;
};

// The quick trim of every line and header cuts what foundation::trim cuts.
TEST(Trimmed, CutsWhatTrimCuts) {
  for (const std::string text :
       {"", " ", "a", " a ", "data: {}", "\tdata: x\r", "x\n", "\xC2\xA0x\xC2\xA0",
        "\xE3\x80\x80"
        "中\xE3\x80\x80",
        "a\xE2\x80\x83",
        "\xE2\x80\x83"
        "a",
        "é", "~", "\x7f"})
    EXPECT_EQ(internal::trimmed(text), foundation::trim(text)) << text;
}

TEST(RequestBody, RandomBodiesReadQuicklyAsTheirDocuments) {
  RandomBody random(20240517);
  for (int i = 0; i < 400; ++i) expect_same_as_document(random.make());
}

}  // namespace
}  // namespace lumenhold::claude_proxy
