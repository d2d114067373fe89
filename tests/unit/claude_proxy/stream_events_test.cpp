/*
 * Tests the functions that turn one OpenAI chunk at a time into Anthropic event texts. An
 * OpenAiStreamState carries what later chunks need: whether the message has started, the open
 * block, tool calls still being gathered, the finish reason and the token counts. Chunks go
 * through openai_chunk_to_anthropic_events in order on one state, then finish or error closes it,
 * after which nothing more comes out. The tests compare event summaries, exact bytes, and the
 * output for scanned chunks against that for parsed documents; the last one tests the stream
 * checker itself.
 */
#include "claude_proxy/stream_events.h"

#include "claude_proxy/internal/json_scan.h"

#include <gtest/gtest.h>

#include <random>

#include "unit/claude_proxy/event_stream_check.h"

namespace lumenhold::claude_proxy {
namespace {

using testing::check_anthropic_event_stream;
using testing::summarize_events;

std::string join(const EventTexts& events) {
  std::string all;
  for (const std::string& e : events) all += e;
  return all;
}

// How a case ends its stream: cleanly, with a read error, or not at all.
constexpr std::string_view kFinish = "finish";

// end has three meanings: the word finish closes the stream normally, an empty text leaves it
// open, and any other text is passed on as the cause of a read error. So no case can use finish as
// a cause.
std::string run(const std::vector<std::string>& chunks, std::string_view end) {
  OpenAiStreamState state;
  std::string out;
  for (const std::string& chunk : chunks)
    out += join(openai_chunk_to_anthropic_events(state, Json::parse(chunk)));
  if (end == kFinish) {
    out += join(openai_stream_finish_events(state));
  } else if (!end.empty()) {
    out += join(openai_stream_error_events(state, end));
  }
  return out;
}

struct StreamCase {
  const char* description;
  std::vector<std::string> chunks;
  std::string_view end;  // kFinish, or the cause of a read error
  std::vector<std::string> expected;
};

// Ending a state that saw no content still gives a complete, empty message; these functions do not
// judge whether there was a reply. The converter that reads the raw stream reports an error for
// such a body instead.
const std::vector<std::string> kEmptyEnd = {"message_start msg_lumenhold_proxy ",
                                            "message_delta end_turn 0/0", "message_stop"};

// Text and reasoning go out as they come, while a tool call is held until it is whole and gets its
// block index when it is sent. In the row with text inside a call, {"q": is held, wait takes block
// 0, and the joined {"q":"z"} goes out as block 1. Fragments are joined by index: 0, 1, 0, 1 gives
// {"x" + :1} and {"y": + 2}. A new id under the same index begins another call, and a fragment
// without index extends the call before it.
const StreamCase kStreamCases[] = {
    {"no chunk at all", {}, kFinish, kEmptyEnd},
    {"text streams as it comes; usage from a usage-only chunk",
     {R"({"id":"chatcmpl-1","model":"gpt-x","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
      R"({"choices":[{"delta":{"content":"Hel"}}]})",
      R"({"choices":[{"delta":{"content":"lo 世界"},"finish_reason":"stop"}]})",
      R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":3}})"},
     kFinish,
     {"message_start chatcmpl-1 gpt-x", "start 0 text", "text 0 Hel", "text 0 lo 世界", "stop 0",
      "message_delta end_turn 12/3", "message_stop"}},
    {"only the first chunk names the message; a non-string id falls back",
     {R"({"id":5,"model":"m1","choices":[]})",
      R"({"id":"later","model":"m2","choices":[{"delta":{"content":"a"}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy m1", "start 0 text", "text 0 a", "stop 0",
      "message_delta end_turn 0/0", "message_stop"}},
    {"reasoning and content in one chunk: thinking is signed and closed before the text",
     {R"({"choices":[{"delta":{"reasoning_content":"think","content":"say"}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 thinking", "thinking 0 think", "signature 0",
      "stop 0", "start 1 text", "text 1 say", "stop 1", "message_delta end_turn 0/0",
      "message_stop"}},
    {"an empty reasoning_content hides reasoning; empty texts open nothing",
     {R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"hidden","content":""}}]})"},
     kFinish,
     kEmptyEnd},
    {"reasoning is read when reasoning_content is no string",
     {R"({"choices":[{"delta":{"reasoning_content":null,"reasoning":"r1"}}]})",
      R"({"choices":[{"delta":{"reasoning":"r2"}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 thinking", "thinking 0 r1", "thinking 0 r2",
      "signature 0", "stop 0", "message_delta end_turn 0/0", "message_stop"}},
    {"text, reasoning, text: three blocks, none reopened",
     {R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"reasoning":"b"}}]})",
      R"({"choices":[{"delta":{"content":"c"}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 a", "stop 0",
      "start 1 thinking", "thinking 1 b", "signature 1", "stop 1", "start 2 text", "text 2 c",
      "stop 2", "message_delta end_turn 0/0", "message_stop"}},
    {"consecutive calls, each in fragments, each sent whole",
     {R"({"choices":[{"delta":{"content":"Looking."}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"read","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a.txt\"}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"grep","arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":40,"completion_tokens":9}})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 Looking.", "stop 0",
      "start 1 tool_use call_a read", R"(json 1 {"path":"a.txt"})", "stop 1",
      "start 2 tool_use call_b grep", "json 2 {}", "stop 2", "message_delta tool_use 40/9",
      "message_stop"}},
    {"interleaved parallel calls 0, 1, 0, 1 stay two whole calls",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"x\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"g","arguments":"{\"y\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"2}"}}]},"finish_reason":"stop"}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 tool_use a f", R"(json 0 {"x":1})", "stop 0",
      "start 1 tool_use b g", R"(json 1 {"y":2})", "stop 1", "message_delta tool_use 0/0",
      "message_stop"}},
    {"a call interrupted by text stays one call; the text streams meanwhile",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"q\":"}}]}}]})",
      R"({"choices":[{"delta":{"content":"wait"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"z\"}"}}]},"finish_reason":"stop"}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 wait", "stop 0",
      "start 1 tool_use a f", R"(json 1 {"q":"z"})", "stop 1", "message_delta tool_use 0/0",
      "message_stop"}},
    {"calls that all say index 0 are told apart by their ids",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"name":"g","arguments":"{\"k\":1}"}}]}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 tool_use a f", "json 0 {}", "stop 0",
      "start 1 tool_use b g", R"(json 1 {"k":1})", "stop 1", "message_delta end_turn 0/0",
      "message_stop"}},
    {"fragments without index extend one call; two calls in one chunk",
     {R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{\"a\":"}},{"function":{"arguments":"1}"}},{"index":1,"id":"b","function":{"name":"g","arguments":"{}"}}]}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 tool_use a f", R"(json 0 {"a":1})", "stop 0",
      "start 1 tool_use b g", "json 1 {}", "stop 1", "message_delta end_turn 0/0", "message_stop"}},
    {"a call without id is named after its block index",
     {R"({"choices":[{"delta":{"content":"x"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"name":"f","arguments":"{}"}}]}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 x", "stop 0",
      "start 1 tool_use toolu_proxy_1 f", "json 1 {}", "stop 1", "message_delta end_turn 0/0",
      "message_stop"}},
    {"an empty id is named as a missing one; a later fragment's own id wins",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":"f","arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"","function":{"name":"g"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"arguments":"{}"}}]}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 tool_use toolu_proxy_0 f", "json 0 {}",
      "stop 0", "start 1 tool_use b g", "json 1 {}", "stop 1", "message_delta end_turn 0/0",
      "message_stop"}},
    {"arguments that never form JSON leave the input empty; so do none at all",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"a\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"g"}}]}}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 tool_use a f", "stop 0",
      "start 1 tool_use b g", "stop 1", "message_delta end_turn 0/0", "message_stop"}},
    {"a later finish reason replaces an earlier one; null and empty do not",
     {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})",
      R"({"choices":[{"delta":{},"finish_reason":"length"}]})",
      R"({"choices":[{"delta":{},"finish_reason":null}]})",
      R"({"choices":[{"delta":{},"finish_reason":""}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 a", "stop 0",
      "message_delta max_tokens 0/0", "message_stop"}},
    {"only the first choice is read",
     {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"},"finish_reason":"length"}]})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 a", "stop 0",
      "message_delta end_turn 0/0", "message_stop"}},
    {"counts written as 12.0, -1 or 1e3 are ignored",
     {R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":7}})",
      R"({"choices":[],"usage":{"prompt_tokens":12.0,"completion_tokens":-1}})",
      R"({"choices":[],"usage":{"prompt_tokens":1e3,"completion_tokens":"8"}})"},
     kFinish,
     {"message_start msg_lumenhold_proxy ", "message_delta end_turn 5/7", "message_stop"}},
    {"chunks that are no objects, and an upstream error object, add nothing",
     {"5", R"("x")", "null", "[1]", R"({"error":{"message":"boom"}})"},
     kFinish,
     kEmptyEnd},
    {"a read error closes the open text block and ends with an error event",
     {R"({"id":"c1","model":"m","choices":[{"delta":{"content":"Hi"}}]})"},
     "connection reset",
     {"message_start c1 m", "start 0 text", "text 0 Hi", "stop 0",
      "error api_error 上游流中断：connection reset"}},
    {"a read error signs and closes an open thinking block",
     {R"({"choices":[{"delta":{"reasoning_content":"hm"}}]})"},
     "timeout",
     {"message_start msg_lumenhold_proxy ", "start 0 thinking", "thinking 0 hm", "signature 0",
      "stop 0", "error api_error 上游流中断：timeout"}},
    {"a read error drops a tool call that was still arriving",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"x\":1}"}}]}}]})"},
     "eof",
     {"message_start msg_lumenhold_proxy ", "error api_error 上游流中断：eof"}},
    {"a read error before any chunk is the whole stream",
     {},
     "refused",
     {"error api_error 上游流中断：refused"}},
};

// A call that was sent turns the finish reason stop into tool_use, but with no finish reason at
// all the result stays end_turn, which is why the rows with calls differ. Counts and finish
// reasons are replaced by usable values alone: after 5 and 7, the values 12.0, -1, 1e3 and "8"
// leave 5/7 in place, and a null or empty reason leaves length.
TEST(OpenAiStreamEvents, ConvertsChunkSequences) {
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.description);
    // On a read error a held call is dropped even if its arguments are already complete, as
    // {"x":1} in the eof row. An open thinking block still gets its signature before it is
    // stopped.
    const std::string out = run(c.chunks, c.end);
    EXPECT_EQ(summarize_events(out), c.expected);
    const Status valid = check_anthropic_event_stream(out);
    EXPECT_TRUE(valid.ok()) << valid.error();
  }
}

TEST(OpenAiStreamEvents, WritesExactEventTexts) {
  // The chunk yields message_start, the block start and the delta; finish adds the block stop,
  // message_delta and message_stop. message_start carries zero counts even though the same chunk
  // holds the usage; 3 and 1 appear in message_delta.
  const std::string out = run(
      {R"({"id":"m1","model":"gpt","choices":[{"delta":{"content":"Hi \"x\""},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})"},
      kFinish);
  // The members stand in alphabetical order, so a change in how the JSON is written shows up here
  // even if its meaning stays the same.
  EXPECT_EQ(
      out,
      "event: message_start\n"
      R"(data: {"message":{"content":[],"id":"m1","model":"gpt","role":"assistant","stop_reason":null,"stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}},"type":"message_start"})"
      "\n\n"
      "event: content_block_start\n"
      R"(data: {"content_block":{"text":"","type":"text"},"index":0,"type":"content_block_start"})"
      "\n\n"
      "event: content_block_delta\n"
      R"(data: {"delta":{"text":"Hi \"x\"","type":"text_delta"},"index":0,"type":"content_block_delta"})"
      "\n\n"
      "event: content_block_stop\n"
      R"(data: {"index":0,"type":"content_block_stop"})"
      "\n\n"
      "event: message_delta\n"
      R"(data: {"delta":{"stop_reason":"end_turn","stop_sequence":null},"type":"message_delta","usage":{"input_tokens":3,"output_tokens":1}})"
      "\n\n"
      "event: message_stop\n"
      R"(data: {"type":"message_stop"})"
      "\n\n");
}

// Text and reasoning deltas are written without a JSON tree; they must come
// out byte for byte as the JSON writer writes them, whatever the text holds.
TEST(OpenAiStreamEvents, DeltaTextsAreEscapedAsTheJsonWriterDoes) {
  // These are characters a JSON writer treats in different ways: quotes, control characters, 0x7f,
  // UTF-8 and a slash. The last text is given with its length because a plain literal would end at
  // the NUL inside; 11 also counts the terminator, so a second NUL stands at the end.
  const std::string texts[] = {
      "plain",
      "quote \" and backslash \\",
      "line\nfeed\r\ttab\b\f",
      "\x01\x1f\x7f",
      "中文 and emoji \xF0\x9F\x98\x80",
      "</script> / slash",
      std::string("nul\0inside", 11),
  };
  for (const std::string& text : texts) {
    for (const char* member : {"content", "reasoning_content"}) {
      SCOPED_TRACE(std::string(member) + ": " + text);
      OpenAiStreamState state;
      const Json chunk = {{"choices", Json::array({{{"delta", {{member, text}}}}})}};
      const EventTexts events = openai_chunk_to_anthropic_events(state, chunk);
      // On a new state the first chunk gives message_start, content_block_start and the delta, in
      // this order, so the delta is events[2]. ASSERT keeps the index below from running past the
      // end.
      ASSERT_EQ(events.size(), 3u);
      const bool thinking = std::string(member) != "content";
      const Json delta = thinking ? Json{{"thinking", text}, {"type", "thinking_delta"}}
                                  : Json{{"text", text}, {"type", "text_delta"}};
      EXPECT_EQ(
          events[2],
          sse_event_text("content_block_delta",
                         Json{{"delta", delta}, {"index", 0}, {"type", "content_block_delta"}}));
      const EventTexts closing = openai_stream_finish_events(state);
      // A thinking block gets a signature delta before its stop, which moves the stop from place 0
      // to place 1.
      const std::size_t stop = thinking ? 1 : 0;
      EXPECT_EQ(closing[stop], sse_event_text("content_block_stop",
                                              Json{{"index", 0}, {"type", "content_block_stop"}}));
      // The same chunk scanned, its text as written and with escapes the
      // reader has to undo.
      std::string written = chunk.dump();
      std::string escaped;
      // JSON allows a slash to be written with a backslash before it, and the two mean the same.
      // One text here holds slashes; for the others escaped equals written.
      for (char c : written) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
      for (const std::string& text_of_chunk : {written, escaped}) {
        internal::JsonScan scan;
        ASSERT_TRUE(scan.read(text_of_chunk)) << text_of_chunk;
        // A new state is needed because state was ended above and would give no more events, and
        // because events begins with message_start.
        OpenAiStreamState scanned;
        EXPECT_EQ(openai_chunk_to_anthropic_events(scanned, scan), events) << text_of_chunk;
      }
    }
  }
}

TEST(OpenAiStreamEvents, WritesExactToolAndErrorEvents) {
  // One state runs through the next three checks, so their order matters: the call arrives first
  // but is held, the reasoning after it takes block 0, and the call goes out at the end as block
  // 1.
  OpenAiStreamState state;
  EXPECT_EQ(
      join(openai_chunk_to_anthropic_events(
          state,
          Json::parse(
              R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"Read","arguments":"{\"b\": 1, \"a\": 2}"}}]}}]})"))),
      "event: message_start\n"
      R"(data: {"message":{"content":[],"id":"msg_lumenhold_proxy","model":"","role":"assistant","stop_reason":null,"stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}},"type":"message_start"})"
      "\n\n");
  EXPECT_EQ(
      join(openai_chunk_to_anthropic_events(
          state, Json::parse(R"({"choices":[{"delta":{"reasoning":"r"}}]})"))),
      "event: content_block_start\n"
      R"(data: {"content_block":{"signature":"","thinking":"","type":"thinking"},"index":0,"type":"content_block_start"})"
      "\n\n"
      "event: content_block_delta\n"
      R"(data: {"delta":{"thinking":"r","type":"thinking_delta"},"index":0,"type":"content_block_delta"})"
      "\n\n");
  // The arguments go out unchanged, spaces and member order included.
  EXPECT_EQ(
      join(openai_stream_finish_events(state)),
      "event: content_block_delta\n"
      R"(data: {"delta":{"signature":"","type":"signature_delta"},"index":0,"type":"content_block_delta"})"
      "\n\n"
      "event: content_block_stop\n"
      R"(data: {"index":0,"type":"content_block_stop"})"
      "\n\n"
      "event: content_block_start\n"
      R"(data: {"content_block":{"id":"call_1","input":{},"name":"Read","type":"tool_use"},"index":1,"type":"content_block_start"})"
      "\n\n"
      "event: content_block_delta\n"
      R"(data: {"delta":{"partial_json":"{\"b\": 1, \"a\": 2}","type":"input_json_delta"},"index":1,"type":"content_block_delta"})"
      "\n\n"
      "event: content_block_stop\n"
      R"(data: {"index":1,"type":"content_block_stop"})"
      "\n\n"
      "event: message_delta\n"
      R"(data: {"delta":{"stop_reason":"end_turn","stop_sequence":null},"type":"message_delta","usage":{"input_tokens":0,"output_tokens":0}})"
      "\n\n"
      "event: message_stop\n"
      R"(data: {"type":"message_stop"})"
      "\n\n");

  // An error before the first chunk stands alone: no message_start is made up for it, unlike
  // finish, which starts the message if needed.
  OpenAiStreamState broken;
  EXPECT_EQ(join(openai_stream_error_events(broken, "reset")),
            "event: error\n"
            R"(data: {"error":{"message":"上游流中断：reset","type":"api_error"},"type":"error"})"
            "\n\n");
}

TEST(OpenAiStreamEvents, SendsAFinishedCallAsSoonAsTheNextOneBegins) {
  OpenAiStreamState state;
  // The arguments already form whole JSON, yet more fragments could follow, so nothing but
  // message_start goes out.
  const auto first = openai_chunk_to_anthropic_events(
      state,
      Json::parse(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"n\":1}"}}]}}]})"));
  EXPECT_EQ(summarize_events(join(first)),
            (std::vector<std::string>{"message_start msg_lumenhold_proxy "}));
  // The start of call b releases call a, whose {"n":1} is whole. In the interleaved row of the
  // table above, {"x" is not whole JSON when the next call begins, and that call waits for its
  // rest. Call b is now held in its turn.
  const auto second = openai_chunk_to_anthropic_events(
      state,
      Json::parse(
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"g","arguments":""}}]}}]})"));
  EXPECT_EQ(summarize_events(join(second)),
            (std::vector<std::string>{"start 0 tool_use a f", R"(json 0 {"n":1})", "stop 0"}));
}

// Chunk-shaped texts: the members a chunk has, in any order, repeated,
// missing or of the wrong kind, strings with and without escapes.
class RandomChunk {
 public:
  // A fixed seed repeats the same texts with the same standard library. mt19937 is specified
  // exactly, but uniform_int_distribution is not, so another library may give other texts.
  explicit RandomChunk(unsigned seed) : rng_(seed) {}

  // The result is always well-formed JSON, since each piece is written whole; what varies is which
  // members are there, how often, and of which kind.
  std::string make() {
    std::string out;
    object(out, kChunk, 0);
    return out;
  }

 private:
  // Says which member names an object draws from. kOther is for members that have no object form
  // in a chunk; when one gets an object anyway, it is a wrong kind for the reader.
  enum Shape { kChunk, kChoice, kDelta, kUsage, kCall, kFunction, kOther };
  struct Name {
    const char* name;
    Shape shape;
    bool list;  // mostly a list of objects of the shape
  };

  // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap to the largest value for 0.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  void scalar(std::string& out) {
    // Written as finished JSON, quotes included, so they are pasted in unchanged.
    // 18446744073709551616 is 2 to the 64th, one more than a 64-bit unsigned integer holds. Two
    // strings are halves of one argument text, {"path": and "a"}, so gathered fragments can form
    // valid JSON by chance; others mix escapes, a surrogate pair, raw UTF-8 and an escaped NUL.
    static const char* const kScalars[] = {"null",
                                           "true",
                                           "0",
                                           "-0",
                                           "3",
                                           "1.5",
                                           "18446744073709551616",
                                           R"("stop")",
                                           R"("length")",
                                           R"("tool_calls")",
                                           R"("")",
                                           R"("call_1")",
                                           R"("Read")",
                                           R"("Hello, world.")",
                                           R"("{\"path\":")",
                                           R"("\"a\"}")",
                                           R"("a\nb\"c\\d\/e\u00e9\ud83d\ude00")",
                                           "\"中文 é\x7f\"",
                                           R"("\u0000\u001f\t")"};
    out += kScalars[pick(std::size(kScalars))];
  }
  void value(std::string& out, const Name& name, int depth) {
    // Depth 4 ends the recursion and is just enough: the chunk is at 0, a choice at 1, its delta
    // at 2, a call at 3 and its function at 4, whose name and arguments are then scalars. A
    // smaller limit would never produce them. Before the limit, a member without a shape of its
    // own is a scalar two times in three, and the others one time in ten, which gives them a wrong
    // kind now and then.
    if (depth >= 4 || (name.shape == kOther ? pick(3) > 0 : pick(10) == 0)) return scalar(out);
    if (!name.list) return object(out, name.shape, depth + 1);
    out += '[';
    // A choices list gets one to three elements and so is never empty; a tool_calls list gets none
    // to two.
    const std::size_t n = pick(3) + (name.shape == kChoice ? 1 : 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      // One element in eight is a scalar where an object belongs, so both readers must treat it in
      // the same way.
      if (pick(8) == 0) {
        scalar(out);
      } else {
        object(out, name.shape, depth + 1);
      }
    }
    out += ']';
  }
  // Writes one object with members drawn from the table of its shape. The tables for chunks,
  // choices and deltas list a member twice to make it likelier: choices is drawn two times in six,
  // delta two in four, content two in six.
  void object(std::string& out, Shape shape, int depth) {
    static const Name kChunkNames[] = {{"id", kOther, false},      {"model", kOther, false},
                                       {"choices", kChoice, true}, {"usage", kUsage, false},
                                       {"object", kOther, false},  {"choices", kChoice, true}};
    static const Name kChoiceNames[] = {{"delta", kDelta, false},
                                        {"finish_reason", kOther, false},
                                        {"index", kOther, false},
                                        {"delta", kDelta, false}};
    static const Name kDeltaNames[] = {
        {"content", kOther, false},   {"reasoning_content", kOther, false},
        {"reasoning", kOther, false}, {"tool_calls", kCall, true},
        {"role", kOther, false},      {"content", kOther, false}};
    static const Name kUsageNames[] = {{"prompt_tokens", kOther, false},
                                       {"completion_tokens", kOther, false}};
    static const Name kCallNames[] = {{"index", kOther, false},
                                      {"id", kOther, false},
                                      {"function", kFunction, false},
                                      {"type", kOther, false}};
    static const Name kFunctionNames[] = {{"name", kOther, false}, {"arguments", kOther, false}};
    static const Name kOtherNames[] = {{"x", kOther, false}, {"content", kOther, false}};
    // The tables have different lengths, so the chosen one is returned as a pointer with its
    // count; the pointer stays valid because the tables are static.
    const auto names = [&]() -> std::pair<const Name*, std::size_t> {
      switch (shape) {
        case kChunk:
          return {kChunkNames, std::size(kChunkNames)};
        case kChoice:
          return {kChoiceNames, std::size(kChoiceNames)};
        case kDelta:
          return {kDeltaNames, std::size(kDeltaNames)};
        case kUsage:
          return {kUsageNames, std::size(kUsageNames)};
        case kCall:
          return {kCallNames, std::size(kCallNames)};
        case kFunction:
          return {kFunctionNames, std::size(kFunctionNames)};
        case kOther:
          break;
      }
      return {kOtherNames, std::size(kOtherNames)};
    }();
    out += '{';
    // One to five members, so no object is empty.
    const std::size_t n = pick(5) + 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      // Drawing does not take the name out, so the same member can come twice in an object, and
      // the scan has to settle on the same value as the document.
      const Name& name = names.first[pick(names.second)];
      out += '"';
      out += name.name;
      out += "\":";
      value(out, name, depth);
    }
    out += '}';
  }

  std::mt19937 rng_;
};

// Scanned chunks give the events their documents give, byte for byte.
TEST(OpenAiStreamEvents, RandomScannedChunksWriteWhatTheirDocumentsWrite) {
  RandomChunk random(20251217);
  // One scan object reads all the chunks, so anything left over from an earlier read would show as
  // a difference.
  internal::JsonScan scan;
  for (int stream = 0; stream < 400; ++stream) {
    OpenAiStreamState from_document;
    OpenAiStreamState from_scan;
    // Gathers the chunks of this stream for the failure message, because a difference may come
    // from a chunk before the current one.
    std::string texts;
    // The length goes round from 1 to 5: stream 0 has one chunk, stream 4 five, stream 5 one
    // again, which makes 1200 chunks in all.
    for (std::size_t i = 0, n = 1 + static_cast<std::size_t>(stream % 5); i < n; ++i) {
      const std::string chunk = random.make();
      texts += chunk + "\n";
      ASSERT_TRUE(scan.read(chunk)) << chunk;
      EXPECT_EQ(openai_chunk_to_anthropic_events(from_scan, scan),
                openai_chunk_to_anthropic_events(from_document, Json::parse(chunk)))
          << texts;
    }
    // Brings out what the states held back, such as gathered calls, the finish reason and token
    // counts, where a difference would not have shown in the chunk events.
    EXPECT_EQ(openai_stream_finish_events(from_scan), openai_stream_finish_events(from_document))
        << texts;
  }
}

TEST(OpenAiStreamEvents, NothingFollowsTheEnd) {
  const Json text_chunk = Json::parse(R"({"choices":[{"delta":{"content":"a"}}]})");
  // Even a state that never got a chunk can be ended, and the first call of finish gives the empty
  // message; the calls after it must give nothing.
  OpenAiStreamState finished;
  (void)openai_stream_finish_events(finished);
  EXPECT_TRUE(openai_stream_finish_events(finished).empty());
  EXPECT_TRUE(openai_chunk_to_anthropic_events(finished, text_chunk).empty());
  EXPECT_TRUE(openai_stream_error_events(finished, "late").empty());

  // An error closes the state as finish does, so a caller may still call finish after it without
  // sending a message_stop to the client.
  OpenAiStreamState failed;
  (void)openai_stream_error_events(failed, "cut");
  EXPECT_TRUE(openai_chunk_to_anthropic_events(failed, text_chunk).empty());
  EXPECT_TRUE(openai_stream_finish_events(failed).empty());
}

TEST(FinishReasonToStopReason, MapsExactly) {
  // The match covers the whole text with its letter case: Length, and length with a blank before
  // it, fall through to end_turn, as do the empty reason and content_filter.
  const std::pair<const char*, const char*> cases[] = {
      {"length", "max_tokens"},       {"tool_calls", "tool_use"},
      {"function_call", "tool_use"},  {"stop", "end_turn"},
      {"content_filter", "end_turn"}, {"Length", "end_turn"},
      {" length", "end_turn"},        {"", "end_turn"},
  };
  for (const auto& [finish, stop] : cases)
    EXPECT_EQ(finish_reason_to_stop_reason(finish), stop) << finish;
}

// The oracle itself must catch what a client would reject.
TEST(EventStreamCheck, RejectsBrokenSequences) {
  const std::string start =
      "event: message_start\ndata: "
      R"({"message":{"content":[],"id":"m","model":"","role":"assistant","stop_reason":null,"stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":0}},"type":"message_start"})"
      "\n\n";
  // type and data are given apart and not compared, so a row can build an event whose two types
  // differ.
  auto ev = [](const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
  };
  const std::string text_start =
      ev("content_block_start",
         R"({"content_block":{"text":"","type":"text"},"index":0,"type":"content_block_start"})");
  const std::string stop0 = ev("content_block_stop", R"({"index":0,"type":"content_block_stop"})");
  const std::string end =
      ev("message_delta",
         R"({"delta":{"stop_reason":"end_turn","stop_sequence":null},"type":"message_delta","usage":{"input_tokens":0,"output_tokens":0}})") +
      ev("message_stop", R"({"type":"message_stop"})");
  const std::string unnamed_tool = ev(
      "content_block_start",
      R"({"content_block":{"id":"t","input":{},"name":"","type":"tool_use"},"index":0,"type":"content_block_start"})");
  const std::string tool = ev(
      "content_block_start",
      R"({"content_block":{"id":"t","input":{},"name":"f","type":"tool_use"},"index":0,"type":"content_block_start"})");
  // The event itself is well-formed; its partial_json is the unfinished {"a", which does not parse
  // once the block has been stopped.
  const std::string bad_json = ev(
      "content_block_delta",
      R"({"delta":{"partial_json":"{\"a\"","type":"input_json_delta"},"index":0,"type":"content_block_delta"})");
  const std::string thinking = ev(
      "content_block_start",
      R"({"content_block":{"signature":"","thinking":"","type":"thinking"},"index":0,"type":"content_block_start"})");
  const std::string error =
      ev("error", R"({"error":{"message":"x","type":"api_error"},"type":"error"})");

  // The parts are first shown to be accepted when put together correctly, or a mistake in start,
  // text_start, stop0 or end would make the rows below pass for the wrong reason.
  ASSERT_TRUE(check_anthropic_event_stream(start + text_start + stop0 + end).ok());
  // The rows are built from these parts by leaving one out, adding one or putting in a faulty one.
  // In the row with the skipped index, start and stop both say 1 where the first block must say 0,
  // so they match each other and the numbering is what the check has to catch.
  const std::pair<const char*, std::string> broken[] = {
      {"no message_start", text_start + stop0 + end},
      {"block never stopped", start + text_start + end},
      {"index skips one",
       start +
           ev("content_block_start",
              R"({"content_block":{"text":"","type":"text"},"index":1,"type":"content_block_start"})") +
           ev("content_block_stop", R"({"index":1,"type":"content_block_stop"})") + end},
      {"tool_use without name", start + unnamed_tool + stop0 + end},
      {"tool input that is no JSON", start + tool + bad_json + stop0 + end},
      {"thinking stopped without signature", start + thinking + stop0 + end},
      {"no message_stop", start + text_start + stop0},
      {"event after message_stop", start + end + text_start},
      {"error inside an open block", start + text_start + error},
      {"event line differs from data type",
       start + ev("content_block_stop", R"({"index":0,"type":"content_block_start"})")},
  };
  for (const auto& [description, text] : broken)
    EXPECT_FALSE(check_anthropic_event_stream(text).ok()) << description;
}

}  // namespace
}  // namespace lumenhold::claude_proxy
