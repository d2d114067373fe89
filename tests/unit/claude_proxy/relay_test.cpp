#include "claude_proxy/relay.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "claude_proxy/response_conversion.h"
#include "net/http_server.h"
#include "unit/claude_proxy/event_stream_check.h"
#include "unit/claude_proxy/recording_exchange.h"

namespace lumenhold::claude_proxy {
namespace {

using net::HttpAnswer;

const ProxyTarget kAnthropic{"http://up.example", "sk-ant-relay-key-01", "",
                             UpstreamMode::kAnthropic};
const ProxyTarget kOpenAi{"http://up.example", "sk-oai-relay-key-01", "",
                          UpstreamMode::kOpenAiChat};

struct Outcome {
  std::optional<UpstreamFailure> failure;
  std::string received;
  bool streamed = false;
};

// One reply fed in the given pieces, then ended (with `error` when the
// upstream broke off) and delivered.
Outcome relay(const ProxyTarget& target, bool stream, const std::vector<std::string_view>& pieces,
              std::optional<std::string> error = std::nullopt, ReplyBudget* budget = nullptr) {
  ReplyBudget own(kUpstreamReplyLimit, kUpstreamRepliesLimit);
  auto exchange = std::make_shared<RecordingExchange>();
  ProxyRequest request(exchange);
  auto r = respond_from_upstream(request, stream, target, budget ? *budget : own);
  r->begin("text/event-stream");
  for (std::string_view piece : pieces) {
    if (!r->body(piece)) {
      if (!error) error = "请求已取消";
      break;
    }
  }
  Outcome out;
  out.failure = r->end(error);
  if (!out.failure || out.failure->answered) r->deliver();
  out.received = exchange->received;
  out.streamed = exchange->streamed;
  return out;
}

constexpr std::string_view kStart =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n";
constexpr std::string_view kDelta =
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0}\n\n";
constexpr std::string_view kStop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

TEST(PassThroughStream, EndsACutStreamOnAWholeEventBeforeItsErrorAtEverySplit) {
  const std::string cut = std::string(kStart) + std::string(kDelta) +
                          "event: content_block_delta\ndata: {\"type\":\"content_bl";
  const std::string expected =
      std::string(kStart) + std::string(kDelta) +
      "event: error\ndata: "
      "{\"error\":{\"message\":\"上游流中断：连接被重置\",\"type\":\"api_error\"},\"type\":"
      "\"error\"}\n\n";
  const std::string complete = std::string(kStart) + std::string(kDelta) + std::string(kStop);
  const std::string crlf = "event: ping\r\ndata: {}\r\n\r\nevent: message_stop\r\ndata: x";
  for (std::size_t at = 0; at <= cut.size(); ++at) {
    const std::string_view v = cut;
    const Outcome o = relay(kAnthropic, true, {v.substr(0, at), v.substr(at)}, "连接被重置");
    ASSERT_TRUE(o.failure) << at;
    ASSERT_TRUE(o.failure->answered) << at;
    ASSERT_EQ(o.received, expected) << at;
  }
  for (std::size_t at = 0; at <= complete.size(); ++at) {
    const std::string_view v = complete;
    const Outcome o = relay(kAnthropic, true, {v.substr(0, at), v.substr(at)});
    ASSERT_FALSE(o.failure) << at << ": " << o.failure->message;
    ASSERT_EQ(o.received, complete) << at;
  }
  // A line begun after the end marker: the stream is cut there.
  const std::string after_end = complete + "event: pi";
  const std::string after_end_cut =
      complete +
      "event: error\ndata: "
      "{\"error\":{\"message\":\"上游流中断：上游流在事件中间结束\",\"type\":\"api_error\"},"
      "\"type\":\"error\"}\n\n";
  for (std::size_t at = 0; at <= after_end.size(); ++at) {
    const std::string_view v = after_end;
    const Outcome o = relay(kAnthropic, true, {v.substr(0, at), v.substr(at)});
    ASSERT_TRUE(o.failure) << at;
    ASSERT_TRUE(o.failure->answered) << at;
    ASSERT_EQ(o.received, after_end_cut) << at;
  }
  // Cut inside the end marker's own event: cut all the same.
  const std::string crlf_cut =
      "event: ping\r\ndata: {}\r\n\r\n"
      "event: error\ndata: "
      "{\"error\":{\"message\":\"上游流中断：上游流在结束标记前中断\",\"type\":\"api_error\"},"
      "\"type\":\"error\"}\n\n";
  for (std::size_t at = 0; at <= crlf.size(); ++at) {
    const std::string_view v = crlf;
    const Outcome o = relay(kAnthropic, true, {v.substr(0, at), v.substr(at)});
    ASSERT_TRUE(o.failure) << at;
    ASSERT_TRUE(o.failure->answered) << at;
    ASSERT_EQ(o.received, crlf_cut) << at;
  }
}

// Each event is read line by line whatever its line ends: data over several
// lines is one value, checked as JSON and read for the end marker.
TEST(PassThroughStream, ChecksEachEventsDataWhateverItsLineEnds) {
  for (std::string_view eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CRLF");
    const auto event = [&](std::initializer_list<std::string_view> lines) {
      std::string s;
      for (std::string_view line : lines) s.append(line).append(eol);
      return s.append(eol);
    };
    const std::string joined_stop =
        event({"event: ping", "data: {}"}) + event({"data: {\"type\":", "data: \"message_stop\"}"});
    const Outcome fine = relay(kAnthropic, true, {joined_stop});
    EXPECT_FALSE(fine.failure) << fine.failure->message;
    EXPECT_EQ(fine.received, joined_stop);
    // Split anywhere, a "\r\n" too: the same answer.
    const std::string bad_second = event({"data: {}"}) + event({"data: {\"a\""}) + "data: {}";
    const Outcome bad_whole = relay(kAnthropic, true, {bad_second});
    for (std::size_t at = 0; at <= bad_second.size(); ++at) {
      const std::string_view v = bad_second;
      const Outcome o = relay(kAnthropic, true, {v.substr(0, at), v.substr(at)});
      ASSERT_TRUE(o.failure) << at;
      EXPECT_EQ(o.received, bad_whole.received) << at;
      EXPECT_EQ(o.failure->message, bad_whole.failure->message) << at;
    }

    for (const std::string& bad :
         {event({"data: {not json"}), event({"event: content_block_delta", "data: {not json"}),
          event({"data: {\"type\":\"message_stop\"}", "data: x"})}) {
      const Outcome o = relay(kAnthropic, true, {bad + std::string(kStop)});
      ASSERT_TRUE(o.failure) << bad;
      EXPECT_FALSE(o.failure->answered);
      EXPECT_TRUE(o.failure->message.starts_with("上游事件不是 JSON")) << o.failure->message;
      EXPECT_EQ(o.received, "");
    }
  }
}

TEST(PassThroughStream, RefusesWhatIsNoEventStreamWhileTheClientHasNothing) {
  const struct {
    const char* what;
    std::string body;
    const char* message;  // the start of the failure's message
  } cases[] = {
      {"an HTML page", "<html><body>502 Bad Gateway</body></html>",
       "上游返回的不是事件流（Content-Type: text/event-stream）：<html>"},
      {"a JSON error",
       R"({"type":"error","error":{"message":"bad x-api-key: sk-ant-relay-key-01"}})",
       R"(上游返回的不是事件流（Content-Type: text/event-stream）：{"type":"error","error":{"message":"bad x-api-key: ****"}})"},
      {"blank lines only", "\n\r\n\n", "上游返回的不是事件流"},
      {"a field's start only",
       "\xEF\xBB\xBF"
       "dat",
       "上游返回的不是事件流"},
      {"nothing", "", "上游返回了空响应"},
      {"one event never ended", "event: message_start\ndata: {",
       "上游流中断：上游流在结束标记前中断"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = relay(kAnthropic, true, {c.body});
    ASSERT_TRUE(o.failure);
    EXPECT_TRUE(o.failure->retryable);
    EXPECT_FALSE(o.failure->answered);
    EXPECT_TRUE(o.failure->message.starts_with(c.message)) << o.failure->message;
    EXPECT_FALSE(o.streamed);
    EXPECT_EQ(o.received, "");
  }
  // A comment, an id and a byte-order mark open streams too.
  for (std::string_view start : {": ping\n\n", "id: 1\n\n",
                                 "\xEF\xBB\xBF"
                                 "event: x\n\n"}) {
    const std::string body = std::string(start) + std::string(kStop);
    EXPECT_FALSE(relay(kAnthropic, true, {body}).failure) << start;
  }
}

TEST(ReplyRelays, HoldNoMoreThanTheirBudget) {
  ReplyBudget budget(1000, 1500);
  const std::string object = "{\"type\":\"message\",\"a\":\"" + std::string(975, 'x') + "\"}";
  ASSERT_EQ(object.size(), 1000u);
  auto exchange = std::make_shared<RecordingExchange>();
  ProxyRequest request(exchange);
  auto first = respond_from_upstream(request, false, kAnthropic, budget);
  first->begin("application/json");
  ASSERT_TRUE(first->body(object));
  EXPECT_EQ(budget.held(), 1000u);

  // Another reply meanwhile finds no room: the proxy's own limit.
  const Outcome crowded = relay(kAnthropic, false, {std::string(600, ' ')}, std::nullopt, &budget);
  ASSERT_TRUE(crowded.failure);
  EXPECT_TRUE(crowded.failure->local);
  EXPECT_EQ(crowded.failure->status, 503);
  EXPECT_EQ(crowded.failure->message,
            "Lumenhold 本地代理暂存的上游响应已达 1500 字节 上限，请稍后重试");
  // A converted stream's unfinished line counts as well.
  const Outcome line =
      relay(kOpenAi, true, {"data: " + std::string(600, 'x')}, std::nullopt, &budget);
  ASSERT_TRUE(line.failure);
  EXPECT_TRUE(line.failure->local);

  EXPECT_FALSE(first->end(std::nullopt));
  first->deliver();
  EXPECT_EQ(exchange->received, object);
  EXPECT_EQ(budget.held(), 0u);

  // One reply past its own limit is the upstream's failure.
  const struct {
    const ProxyTarget& target;
    bool stream;
    std::string body;
    const char* message;
  } large[] = {
      {kAnthropic, false, object + " ", "上游响应超过 1000 字节 上限"},
      {kOpenAi, false, object + " ", "上游响应超过 1000 字节 上限"},
      {kOpenAi, true, "data: " + std::string(1000, 'x'), "上游事件行超过 1000 字节 上限"},
      {kAnthropic, true, "data: " + std::string(1000, 'x'), "上游事件超过 1000 字节 上限"},
  };
  for (const auto& c : large) {
    const Outcome o = relay(c.target, c.stream, {c.body}, std::nullopt, &budget);
    ASSERT_TRUE(o.failure) << c.message;
    EXPECT_TRUE(o.failure->retryable);
    EXPECT_EQ(o.failure->status, 502);
    EXPECT_EQ(o.failure->message, c.message);
    EXPECT_EQ(budget.held(), 0u);
  }
}

TEST(ReplyRelays, AWholeReplyGetsNothingOfTheOneReadBeforeIt) {
  // Whole replies read one after another on a thread share the room of their
  // bodies, never their bytes.
  const std::string long_reply =
      R"({"id":"c1","model":"m","choices":[{"message":{"role":"assistant","content":")" +
      std::string(3000, 'x') + R"("},"finish_reason":"stop"}]})";
  const std::string short_reply =
      R"({"id":"c2","model":"m","choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}]})";
  const std::string anthropic_reply = R"({"type":"message","content":[]})";
  const struct {
    const char* what;
    const ProxyTarget& target;
    std::string body;
    bool complete;
  } cases[] = {
      {"a long converted reply", kOpenAi, long_reply, true},
      {"a short one after it", kOpenAi, short_reply, true},
      {"a cut one", kOpenAi, long_reply.substr(0, 2000), false},
      {"a short one after that", kOpenAi, short_reply, true},
      {"a reply passed on", kAnthropic, anthropic_reply, true},
      {"a short converted one after it", kOpenAi, short_reply, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view body = c.body;
    const Outcome o = relay(c.target, false, {body.substr(0, 10), body.substr(10)});
    if (!c.complete) {
      ASSERT_TRUE(o.failure);
      EXPECT_TRUE(o.failure->retryable);
      EXPECT_EQ(o.received, "");
      continue;
    }
    ASSERT_FALSE(o.failure) << o.failure->message;
    if (c.target.mode == UpstreamMode::kAnthropic) {
      EXPECT_EQ(o.received, c.body);
    } else {
      const auto expected = openai_reply_body_to_anthropic(c.body);
      ASSERT_TRUE(expected);
      EXPECT_EQ(o.received, *expected);
    }
  }
}

TEST(ReplyRelays, AStreamGetsNothingOfTheOneReadBeforeIt) {
  // Streams relayed one after another on a thread share the room of what
  // they hold, never its bytes: each comes out as on a thread of its own.
  std::string events(kStart);
  std::string chunks;
  for (int i = 0; i < 50; ++i) {
    events += kDelta;
    chunks += "data: {\"choices\":[{\"delta\":{\"content\":\"abcdefgh\"}}]}\n\n";
  }
  events += kStop;
  chunks += "data: [DONE]\n\n";
  const struct {
    const char* what;
    const ProxyTarget& target;
    std::string body;
  } cases[] = {
      {"a long stream passed on", kAnthropic, events},
      {"a page after it", kAnthropic, "<html>x</html>"},
      {"a cut one", kAnthropic, events.substr(0, 300)},
      {"a long converted stream", kOpenAi, chunks},
      {"a page after it", kOpenAi, "<html>y</html>"},
      {"a cut one", kOpenAi, chunks.substr(0, 300)},
      {"a short one", kOpenAi, "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view body = c.body;
    const std::size_t at = std::min<std::size_t>(40, body.size());
    const std::vector<std::string_view> pieces = {body.substr(0, at), body.substr(at)};
    Outcome alone;
    std::thread([&] { alone = relay(c.target, true, pieces); }).join();
    const Outcome o = relay(c.target, true, pieces);
    EXPECT_EQ(o.received, alone.received);
    ASSERT_EQ(o.failure.has_value(), alone.failure.has_value());
    if (o.failure) {
      EXPECT_EQ(o.failure->message, alone.failure->message);
    }
  }
}

TEST(ConvertedStream, SendsNothingUntilTheStreamShowsAMessage) {
  // An error first: the client has had nothing, the next candidate may answer.
  const Outcome error = relay(kOpenAi, true,
                              {"data: {\"id\":\"c\",\"choices\":[]}\n\n",
                               "data: {\"error\":{\"message\":\"overloaded\"}}\n"});
  ASSERT_TRUE(error.failure);
  EXPECT_TRUE(error.failure->retryable);
  EXPECT_EQ(error.failure->message, R"(上游流返回了错误：{"error":{"message":"overloaded"}})");
  EXPECT_FALSE(error.streamed);

  const Outcome nothing = relay(kOpenAi, true, {"data: {not json\n\n", "data: [DONE]\n\n"});
  ASSERT_TRUE(nothing.failure);
  EXPECT_TRUE(nothing.failure->retryable);
  EXPECT_EQ(nothing.received, "");

  // After the first delta the events flow, and an error ends them.
  const Outcome later =
      relay(kOpenAi, true,
            {"data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n",
             "data: {\"error\":\"Incorrect API key provided: sk-oai-relay-key-01\"}\n"});
  ASSERT_TRUE(later.failure);
  EXPECT_TRUE(later.failure->answered);
  EXPECT_EQ(
      testing::summarize_events(later.received),
      (std::vector<std::string>{
          "message_start msg_lumenhold_proxy ", "start 0 text", "text 0 hi", "stop 0",
          R"(error api_error 上游流返回了错误：{"error":"Incorrect API key provided: ****"})"}));
}

}  // namespace
}  // namespace lumenhold::claude_proxy
