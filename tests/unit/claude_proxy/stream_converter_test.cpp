/*
 * Tests OpenAiStreamConverter, which takes an upstream reply body in pieces of any size and hands
 * Anthropic events to a sink. The convert helpers feed a new converter until a step other than
 * kMore, end the stream cleanly or with a read error if it is still open, and return what a Client
 * took in. Fixture tests compare that output with golden files and then vary the splits, the place
 * of the end and the moment the client refuses; table tests compare short summaries of the events.
 */
#include "claude_proxy/stream_converter.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/files.h"
#include "foundation/text.h"
#include "unit/claude_proxy/event_stream_check.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude_proxy {
namespace {

using testing::check_anthropic_event_stream;
using testing::summarize_events;

// Collects what a converter sends, as the client would receive it.
struct Client {
  std::string received;
  std::size_t calls = 0;
  std::size_t refuse_at = SIZE_MAX;  // the call that finds the client gone
  // The function holds a pointer to this Client, so the Client must stay where it is while the
  // sink is in use. Sinks made for feed, finish and fail share the same counters, and a copied
  // Client needs a sink of its own.
  ChunkSink sink() {
    return [this](std::string chunk) {
      // Refused calls are counted too. With refuse_at 2 the calls numbered 0 and 1 are stored,
      // call 2 returns false, and so does any later one.
      if (calls++ >= refuse_at) return false;
      received += chunk;
      return true;
    };
  }
};

enum class End { kClean, kReadError };

// Feeds `body` in the given pieces, then ends the stream as `end` says.
std::string convert(const std::vector<std::string_view>& pieces, End end = End::kClean,
                    std::size_t line_limit = kUpstreamReplyLimit, std::string api_key = {}) {
  OpenAiStreamConverter converter(line_limit, std::move(api_key));
  Client client;
  StreamStep step = StreamStep::kMore;
  for (std::string_view piece : pieces) {
    step = converter.feed(piece, client.sink());
    if (step != StreamStep::kMore) break;
  }
  // After kDone or kCancelled the stream is already over, so neither finish nor fail is called. An
  // empty list of pieces keeps the initial kMore and is still ended here.
  if (step == StreamStep::kMore) {
    if (end == End::kClean) {
      converter.finish(client.sink());
    } else {
      converter.fail("连接被重置", client.sink());
    }
  }
  return client.received;
}

std::string convert_whole(std::string_view body, End end = End::kClean) {
  return convert({body}, end);
}

// Each name stands for two fixture files: name.sse is fed in, name.events is the expected output
// byte for byte. A new name needs both.
const char* const kSampleStreams[] = {
    "text_with_usage",
    "reasoning_then_text_crlf",
    "parallel_tool_calls_interleaved",
    "tool_call_interrupted_by_text",
    "noisy_lines_no_done",
    "bytes_after_done",
};

class SampleStreams : public ::testing::Test {
 protected:
  // Binary mode keeps carriage returns as they are in the file. A missing file is reported with
  // EXPECT, since ASSERT cannot be used in a function that returns a value; the test goes on with
  // an empty string.
  static std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(LH_FIXTURES_DIR) + "/claude_proxy/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  lumenhold::testing::TempHome home_;
};

TEST_F(SampleStreams, ConvertToTheGoldenEventStreams) {
  for (const char* name : kSampleStreams) {
    SCOPED_TRACE(name);
    const std::string out = convert_whole(read_fixture(std::string(name) + ".sse"));
    EXPECT_EQ(out, read_fixture(std::string(name) + ".events"));
    // Equality with the golden file would not show that the golden file itself holds a stream a
    // client accepts.
    const Status valid = check_anthropic_event_stream(out);
    EXPECT_TRUE(valid.ok()) << valid.error();
  }
}

TEST_F(SampleStreams, GiveTheSameEventsAtEverySplit) {
  for (const char* name : kSampleStreams) {
    SCOPED_TRACE(name);
    const std::string body = read_fixture(std::string(name) + ".sse");
    const std::string whole = convert_whole(body);
    const std::string_view view = body;
    // Both ends are included: at 0 the first piece is empty, at body.size() the second, so a body
    // of 10 bytes gives 11 splits. Cuts also fall inside lines, so the converter must keep an
    // unfinished line until its rest arrives.
    for (std::size_t at = 0; at <= body.size(); ++at) {
      ASSERT_EQ(convert({view.substr(0, at), view.substr(at)}), whole) << "split at byte " << at;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(view.substr(i, 1));
    EXPECT_EQ(convert(bytes), whole) << "one byte at a time";
  }
}

constexpr std::string_view kMessageStop =
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
constexpr std::string_view kResetError =
    "event: error\ndata: "
    "{\"error\":{\"message\":\"上游流中断：连接被重置\",\"type\":\"api_error\"},\"type\":\"error\"}"
    "\n\n";
constexpr std::string_view kNoMessageError =
    "event: error\ndata: {\"error\":{\"message\":\"上游流中没有任何消息（没有 "
    "choices[0].delta）\",\"type\":\"api_error\"},\"type\":\"error\"}\n\n";
constexpr std::string_view kUtf8Error =
    "event: error\ndata: {\"error\":{\"message\":\"上游流中断：上游数据不是有效的 "
    "UTF-8\",\"type\":\"api_error\"},"
    "\"type\":\"error\"}\n\n";

// Wherever the upstream stops, the client gets a stream it accepts: a clean
// end closes the message; a read error closes the open block and reports the
// break, never as a completed message.
TEST_F(SampleStreams, EndWellFormedWherever) {
  for (const char* name : kSampleStreams) {
    SCOPED_TRACE(name);
    const std::string body = read_fixture(std::string(name) + ".sse");
    // One converter fed byte by byte; at every byte a copy of it (and of what
    // the client has so far) is ended both ways.
    OpenAiStreamConverter fed;
    Client so_far;
    for (std::size_t at = 0; at <= body.size(); ++at) {
      // At 0 nothing has been fed, which tests the empty body. The result is ignored because
      // feeding goes on after the end marker as well, where further bytes must add nothing.
      if (at > 0) (void)fed.feed(std::string_view(body).substr(at - 1, 1), so_far.sink());
      const std::string_view prefix = std::string_view(body).substr(0, at);
      // The marker counts once its line feed has arrived. Until then a read error discards it like
      // any other unfinished line, so the stream still ends in an error.
      const bool done_seen = prefix.find("data: [DONE]\n") != std::string_view::npos ||
                             prefix.find("data: [DONE]\r\n") != std::string_view::npos;

      // Ending the copy leaves fed open for the next byte. The sink must come from the copied
      // Client, or the ending would be written into so_far.
      OpenAiStreamConverter clean_end = fed;
      Client clean = so_far;
      clean_end.finish(clean.sink());
      const Status clean_valid = check_anthropic_event_stream(clean.received);
      ASSERT_TRUE(clean_valid.ok()) << "clean end at byte " << at << ": " << clean_valid.error();
      // A body cut inside a character leaves a last line that is not UTF-8;
      // one cut before its first message delta holds no reply.
      const bool cut_in_character =
          !foundation::is_valid_utf8(prefix.substr(prefix.rfind('\n') + 1));
      // The order of the choice matters: an incomplete character gives the UTF-8 error even after
      // a message has begun. has_message is asked after finish, because finish converts a last
      // line without line feed and that line may hold the first delta. In a prefix without line
      // feed, rfind gives npos, and npos + 1 wraps to 0, so the whole prefix is tested.
      const std::string_view clean_ending = cut_in_character          ? kUtf8Error
                                            : clean_end.has_message() ? kMessageStop
                                                                      : kNoMessageError;
      ASSERT_TRUE(clean.received.ends_with(clean_ending)) << at;

      OpenAiStreamConverter read_error = fed;
      Client broken = so_far;
      read_error.fail("连接被重置", broken.sink());
      const Status broken_valid = check_anthropic_event_stream(broken.received);
      ASSERT_TRUE(broken_valid.ok()) << "read error at byte " << at << ": " << broken_valid.error();
      // Once the end marker was read, finish and fail both add nothing, so the two copies agree.
      // Before it, the word message_stop must be absent from the whole output, not just from its
      // end.
      if (done_seen) {
        ASSERT_EQ(broken.received, clean.received) << at;
      } else {
        ASSERT_EQ(broken.received.find("message_stop"), std::string::npos) << at;
        ASSERT_TRUE(broken.received.ends_with(kResetError)) << at;
      }
    }
  }
}

TEST_F(SampleStreams, StopAtOnceWhenTheClientIsGone) {
  const std::string body = read_fixture("parallel_tool_calls_interleaved.sse");
  const std::string whole = convert_whole(body);
  // Each event has to go out in a sink call of its own for this bound to work: if two events
  // shared one call, a late refuse_at would never be reached and the last step would not be
  // kCancelled.
  const std::size_t event_count = summarize_events(whole).size();
  for (std::size_t refuse_at = 0; refuse_at < event_count; ++refuse_at) {
    SCOPED_TRACE(refuse_at);
    OpenAiStreamConverter converter;
    Client client;
    client.refuse_at = refuse_at;
    StreamStep step = converter.feed(body, client.sink());
    if (step == StreamStep::kMore) step = converter.finish(client.sink());
    EXPECT_EQ(step, StreamStep::kCancelled);
    EXPECT_EQ(client.calls, refuse_at + 1);
    EXPECT_TRUE(whole.starts_with(client.received));
    // Nothing more goes out, whatever the caller does next.
    EXPECT_EQ(converter.feed("data: {\"choices\":[]}\n", client.sink()), StreamStep::kCancelled);
    EXPECT_EQ(converter.finish(client.sink()), StreamStep::kCancelled);
    EXPECT_EQ(converter.fail("late", client.sink()), StreamStep::kCancelled);
    EXPECT_EQ(client.calls, refuse_at + 1);
  }
}

// One row of the two tables below, with the events in the short form of summarize_events. There
// message_start is followed by id and model, so an empty model leaves a trailing blank, and
// message_delta by the stop reason and input/output tokens.
struct LineCase {
  const char* description;
  std::string body;
  End end;
  std::vector<std::string> expected;
};

// The text is pasted in without escaping, so it must already be valid inside a JSON string. The
// result has no data: prefix and no line feed; the rows add these to vary them.
std::string text_chunk(const std::string& text) {
  return R"({"choices":[{"delta":{"content":")" + text + R"("}}]})";
}

// Fits a reply whose text came in a single delta, without id, model, usage or a finish reason that
// changes end_turn.
std::vector<std::string> one_text(const std::string& text) {
  return {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 " + text, "stop 0",
          "message_delta end_turn 0/0",         "message_stop"};
}

// A stream that never carried a message delta is no reply, however it ended.
const std::vector<std::string> kNoContent = {
    "error api_error 上游流中没有任何消息（没有 choices[0].delta）"};

TEST(OpenAiStreamConverter, ReadsLinesAsTheStreamFormatSays) {
  // A data line whose JSON does not parse is skipped without an error. So the lone carriage return
  // joins both chunks into one line that does not parse, and neither text appears. A last line
  // without line feed depends on the ending: finish converts it, fail drops it. Bytes that are not
  // UTF-8 are not skipped but end the stream, so the b after them is never read.
  const LineCase cases[] = {
      {"a body without any data line", ": ping\n\nevent: x\n", End::kClean, kNoContent},
      {"an empty body", "", End::kClean, kNoContent},
      {"data: directly followed by the JSON", "data:" + text_chunk("a") + "\n", End::kClean,
       one_text("a")},
      {"blanks before data: and after the JSON", " \t data:  " + text_chunk("a") + " \t\n",
       End::kClean, one_text("a")},
      {"carriage return and line feed", "data: " + text_chunk("a") + "\r\n\r\n", End::kClean,
       one_text("a")},
      {"a lone carriage return does not end a line",
       "data: " + text_chunk("a") + "\rdata: " + text_chunk("b") + "\n", End::kClean, kNoContent},
      {"capital DATA and a blank for the colon are skipped",
       "DATA: " + text_chunk("a") + "\ndata " + text_chunk("b") + "\n", End::kClean, kNoContent},
      {"[done] in other letter case is no end marker",
       "data: [done]\ndata: " + text_chunk("a") + "\n", End::kClean, one_text("a")},
      {"one JSON document over two data lines is skipped twice",
       "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"a\"}}]}\n", End::kClean, kNoContent},
      {"a last line without line feed is still converted", "data: " + text_chunk("a"), End::kClean,
       one_text("a")},
      {"a last line without line feed is lost on a read error",
       "data: " + text_chunk("a"),
       End::kReadError,
       {"error api_error 上游流中断：连接被重置"}},
      {"the end marker ends the stream even before a read error",
       "data: " + text_chunk("a") + "\ndata: [DONE]\n", End::kReadError, one_text("a")},
      {"a line that is not UTF-8 breaks the stream",
       "data: " + text_chunk("a") + "\ndata: \xff\xfe\ndata: " + text_chunk("b") + "\n",
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 a", "stop 0",
        "error api_error 上游流中断：上游数据不是有效的 UTF-8"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string out = convert_whole(c.body, c.end);
    EXPECT_EQ(summarize_events(out), c.expected);
    const Status valid = check_anthropic_event_stream(out);
    EXPECT_TRUE(valid.ok()) << valid.error();
  }
}

// Unlike text_chunk this gives a whole line, with data: and line feed. fragment may hold several
// objects joined by commas, as they land in one tool_calls array; finish is put beside delta, not
// inside it.
std::string tool_chunk(const std::string& fragment, const std::string& finish = "") {
  return R"(data: {"choices":[{"delta":{"tool_calls":[)" + fragment + "]}" +
         (finish.empty() ? "" : R"(,"finish_reason":")" + finish + "\"") + "}]}\n";
}

// Streams that are no reply, or hold calls nobody could make; each also fed
// in two pieces at every byte, with the same events.
TEST(OpenAiStreamConverter, EndsStreamsThatAreNoReplyWithAnError) {
  const std::string named = R"({"index":0,"id":"c1","function":{"name":"Read","arguments":"{}"}})";
  const std::string nameless = R"({"index":1,"function":{"arguments":"{\"a\":1}"}})";
  const std::string done = "data: [DONE]\n";
  const std::string stop = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                           "\n";
  // A chunk whose choices is empty or null still starts the message but does not count as a reply,
  // so message_start is followed by the error there. The finish reason stop becomes tool_use when
  // a named call was sent, and stays end_turn when the calls were dropped for lack of a name.
  const LineCase cases[] = {
      {"unparsable chunks, then the end marker", "data: {not json\n\ndata: [DONE]\n", End::kClean,
       kNoContent},
      {"chunks without a delta",
       "data: {\"choices\":[]}\ndata: {\"choices\":null}\n" + done,
       End::kClean,
       {"message_start msg_lumenhold_proxy ",
        "error api_error 上游流中没有任何消息（没有 choices[0].delta）"}},
      {"an error chunk first",
       "data: {\"error\":{\"message\":\"rate limited\"}}\n" + done,
       End::kClean,
       {R"(error api_error 上游流返回了错误：{"error":{"message":"rate limited"}})"}},
      {"an error chunk after text",
       "data: " + text_chunk("a") + "\ndata: {\"error\":\"boom\"}\n" + done,
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 a", "stop 0",
        R"(error api_error 上游流返回了错误：{"error":"boom"})"}},
      {"an error member that is null is none",
       "data: {\"error\":null,\"choices\":[{\"delta\":"
       "{\"content\":\"a\"}}]}\n",
       End::kClean, one_text("a")},
      {"a line past the limit",
       "data: " + text_chunk(std::string(300, 'x')) + "\n",
       End::kClean,
       {"error api_error 上游事件行超过 200 字节 上限"}},
      {"a line past the limit after text",
       "data: " + text_chunk("a") + "\ndata: " + std::string(300, 'x'),
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "start 0 text", "text 0 a", "stop 0",
        "error api_error 上游事件行超过 200 字节 上限"}},
      {"a nameless call is dropped, the finish reason stays",
       tool_chunk(R"({"index":0,"function":{"arguments":"{\"a\":1}"}})") + stop,
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "message_delta end_turn 0/0", "message_stop"}},
      {"index -1 and a huge index without names",
       tool_chunk(R"({"index":-1,"function":{"arguments":"{}"}},)"
                  R"({"index":18446744073709551615,"function":{"arguments":"[]"}})") +
           stop,
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "message_delta end_turn 0/0", "message_stop"}},
      {"a named call stays beside a nameless one",
       tool_chunk(named) + tool_chunk(nameless) + stop,
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "start 0 tool_use c1 Read", "json 0 {}", "stop 0",
        "message_delta tool_use 0/0", "message_stop"}},
      {"a name in a later fragment counts",
       tool_chunk(R"({"index":0,"id":"c2"})") +
           tool_chunk(R"({"index":0,"function":{"name":"Grep","arguments":"{}"}})") + stop,
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "start 0 tool_use c2 Grep", "json 0 {}", "stop 0",
        "message_delta tool_use 0/0", "message_stop"}},
      {"a call whose id is empty is named after its block index",
       tool_chunk(R"({"index":0,"id":"","type":"function","function":{"name":"Read",)"
                  R"("arguments":"{}"}})") +
           stop,
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "start 0 tool_use toolu_proxy_0 Read", "json 0 {}",
        "stop 0", "message_delta tool_use 0/0", "message_stop"}},
      {"the upstream's own tool_calls finish stays",
       tool_chunk(nameless, "tool_calls"),
       End::kClean,
       {"message_start msg_lumenhold_proxy ", "message_delta tool_use 0/0", "message_stop"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string out = convert({c.body}, c.end, 200);
    EXPECT_EQ(summarize_events(out), c.expected);
    const Status valid = check_anthropic_event_stream(out);
    EXPECT_TRUE(valid.ok()) << valid.error();
    const std::string_view body = c.body;
    // The message for a long line names the limit and not the length reached, so it reads the same
    // however the bytes were split.
    for (std::size_t at = 0; at <= body.size(); ++at)
      ASSERT_EQ(convert({body.substr(0, at), body.substr(at)}, c.end, 200), out) << at;
  }
}

TEST(OpenAiStreamConverter, QuotesAnUpstreamErrorWithoutTheKey) {
  OpenAiStreamConverter converter(kUpstreamReplyLimit, "sk-live-0123456789");
  Client client;
  EXPECT_EQ(converter.feed("data: {\"error\":{\"message\":\"invalid token sk-live-0123456789\"}}\n",
                           client.sink()),
            StreamStep::kDone);
  ASSERT_TRUE(converter.failure());
  EXPECT_EQ(*converter.failure(),
            R"(上游流返回了错误：{"error":{"message":"invalid token ****"}})");
  // Searching for the digits alone also catches a key that was masked in part.
  EXPECT_EQ(client.received.find("0123456789"), std::string::npos) << client.received;
  EXPECT_FALSE(converter.has_message());
}

TEST(OpenAiStreamConverter, ReadsNothingAfterTheEndMarker) {
  OpenAiStreamConverter converter;
  Client client;
  EXPECT_EQ(converter.feed("data: " + text_chunk("a") + "\n", client.sink()), StreamStep::kMore);
  // The marker and another chunk arrive in one piece, so the converter has to stop in the middle
  // of its input.
  EXPECT_EQ(converter.feed("data: [DONE]\ndata: " + text_chunk("b") + "\n", client.sink()),
            StreamStep::kDone);
  const std::string after_done = client.received;
  EXPECT_EQ(converter.feed("data: " + text_chunk("c") + "\n", client.sink()), StreamStep::kDone);
  // Ending a finished stream reports kDone again, and the late cause does not become an error
  // event.
  EXPECT_EQ(converter.finish(client.sink()), StreamStep::kDone);
  EXPECT_EQ(converter.fail("late", client.sink()), StreamStep::kDone);
  EXPECT_EQ(client.received, after_done);
  EXPECT_EQ(summarize_events(client.received), one_text("a"));
}

}  // namespace
}  // namespace lumenhold::claude_proxy
