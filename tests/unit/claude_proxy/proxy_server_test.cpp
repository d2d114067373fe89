#include "claude_proxy/proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "claude/proxy_routing.h"
#include "claude_proxy/breaker.h"
#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/health.h"
#include "claude_proxy/upstream_client.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/network.h"
#include "unit/claude_proxy/event_stream_check.h"
#include "unit/claude_proxy/fake_upstream.h"
#include "unit/support/scoped_log.h"
#include "unit/support/server_pressure.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::claude_proxy {
namespace {

using foundation::Json;
using net::HttpHeaders;
using testing::FakeUpstream;
using testing::ScriptedReply;
using testing::UpstreamCall;

constexpr const char* kKey = "sk-primary-key-0001";

const char* kOpenAiReply =
    R"({"id":"chatcmpl-1","model":"gpt-x","choices":[{"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})";

std::vector<std::string> openai_stream_chunks() {
  return {
      "data: "
      "{\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"role\":\"assistant\","
      "\"content\":\"he\"}}]}\n\n",
      "data: "
      "{\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\n\n",
      "data: {\"id\":\"c1\",\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: "
      "[DONE]\n\n"};
}

ScriptedReply json_reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// An OpenAI chat upstream: the whole reply, or the stream when asked for one.
ScriptedReply openai_upstream(const UpstreamCall& call) {
  if (call.body.find("\"stream\":true") == std::string::npos) return json_reply(200, kOpenAiReply);
  ScriptedReply r;
  r.content_type = "text/event-stream";
  r.chunks = openai_stream_chunks();
  return r;
}

ProxyTarget target(const FakeUpstream& up, UpstreamMode mode, std::string key = kKey,
                   std::string model = "") {
  return ProxyTarget{up.base_url(), std::move(key), std::move(model), mode};
}

std::string proxy_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// A request to the proxy listening on `port`; an empty response when it
// could not be sent.
Result<net::HttpResponse> send_to(std::uint16_t port, std::string_view path, std::string body,
                                  HttpHeaders headers, std::string method = "POST") {
  auto client = net::build_http_client(lumenhold::testing::kEventDeadline.count());
  EXPECT_TRUE(client);
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = proxy_url(port, path);
  req.headers = std::move(headers);
  req.body = std::move(body);
  return client->send(req);
}

// Every case has a proxy of its own, on a port the system picks.
class ProxyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1);
    if (head_timeout_) proxy_.set_head_timeout_for_tests(*head_timeout_);
    ASSERT_TRUE(proxy_.start());
  }

  UpstreamState& upstreams() { return proxy_.upstreams(); }
  BreakerTable& breakers() { return proxy_.upstreams().breakers(); }
  std::string proxy_url(std::string_view path) const {
    return claude_proxy::proxy_url(proxy_.port(), path);
  }

  net::HttpResponse post(std::string_view path, std::string body,
                         HttpHeaders headers = {{"x-api-key", kKey}}, std::string method = "POST") {
    return post_to(proxy_, path, std::move(body), std::move(headers), std::move(method));
  }
  static net::HttpResponse post_to(const ProxyServer& proxy, std::string_view path,
                                   std::string body, HttpHeaders headers = {{"x-api-key", kKey}},
                                   std::string method = "POST") {
    auto res = send_to(proxy.port(), path, std::move(body), std::move(headers), std::move(method));
    EXPECT_TRUE(res) << (res ? "" : res.error());
    return res ? std::move(*res) : net::HttpResponse{};
  }

  static Json error_of(const net::HttpResponse& res) {
    auto j = foundation::parse_json(res.body);
    return j ? (*j)["error"] : Json();
  }

  std::optional<std::chrono::milliseconds> head_timeout_;
  lumenhold::testing::TempHome home_;
  ProxyServer proxy_;
};

// Idle connections never time out here: only the room the server makes lets
// the newcomer in, however long the machine takes.
class ProxyServerFloodTest : public ProxyServerTest {
 protected:
  ProxyServerFloodTest() { head_timeout_ = std::chrono::hours(1); }
};

TEST_F(ProxyServerTest, OpenAiChatUpstreamAnswersInAnthropicFormWholeAndStreamed) {
  FakeUpstream up(openai_upstream);
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kOpenAiChat, kKey, "gpt-x"),
                                     UpstreamMode::kOpenAiChat);

  auto whole =
      post("/v1/messages",
           R"({"model":"claude-x","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "application/json");
  EXPECT_EQ(
      whole.body,
      R"({"content":[{"text":"hello","type":"text"}],"id":"chatcmpl-1","model":"gpt-x","role":"assistant",)"
      R"("stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":3,"output_tokens":1}})");

  auto streamed =
      post("/v1/messages",
           R"({"model":"claude-x","stream":true,"messages":[{"role":"user","content":"hi"}]})",
           {{"Authorization", std::string("Bearer ") + kKey}});
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.header("content-type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(streamed.header("cache-control"), "no-cache");
  EXPECT_TRUE(testing::check_anthropic_event_stream(streamed.body)) << streamed.body;
  EXPECT_NE(streamed.body.find("\"text\":\"he\""), std::string::npos);
  EXPECT_NE(streamed.body.find("\"text\":\"llo\""), std::string::npos);

  const auto calls = up.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.target, "/chat/completions");
    EXPECT_EQ(c.headers.at("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(c.headers.at("user-agent"), "Lumenhold/claude-proxy");
    EXPECT_EQ(c.headers.count("x-lumenhold-proxy-hop"), 1u);
    EXPECT_EQ(c.headers.at("accept-encoding"), "identity");
    EXPECT_NE(c.body.find("\"model\":\"gpt-x\""), std::string::npos);
  }
}

TEST_F(ProxyServerTest, PassThroughForwardsAnthropicRequestsAndRepliesUnchanged) {
  const std::string stream_body =
      "event: ping\ndata: {\"type\":\"ping\"}\n\n: comment\nevent: error\ndata: {\"x\":1}\n\n";
  FakeUpstream up([&](const UpstreamCall& call) {
    if (call.body.find("\"stream\":true") == std::string::npos)
      return json_reply(201, R"({"type":"message", "z":[1, 2]})");
    ScriptedReply r;
    r.content_type = "text/plain";
    r.chunks = {stream_body.substr(0, 7), stream_body.substr(7)};
    return r;
  });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic, kKey, "claude-over"),
                                     UpstreamMode::kAnthropic);

  auto whole = post("/v1/messages", R"({"stream":false,"model":"claude-x","a":{"z":1,"b":2}})");
  EXPECT_EQ(whole.status, 200);  // 201 upstream
  EXPECT_EQ(whole.body, R"({"type":"message", "z":[1, 2]})");
  auto streamed = post("/v1/messages", R"({"stream":true,"model":"claude-x"})");
  EXPECT_EQ(streamed.header("content-type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(streamed.body, stream_body);
  // A body that is no object passes with no model replacement.
  EXPECT_EQ(post("/v1/messages", "[1,2]").status, 200);

  const auto calls = up.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].target, "/v1/messages");
  EXPECT_EQ(calls[0].headers.at("x-api-key"), kKey);
  EXPECT_EQ(calls[0].headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(calls[0].body, R"({"a":{"b":2,"z":1},"model":"claude-over","stream":false})");
  EXPECT_EQ(calls[2].body, "[1,2]");
}

TEST_F(ProxyServerTest, UpstreamConnectionsAreKeptAndReused) {
  FakeUpstream up(openai_upstream);
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kOpenAiChat),
                                     UpstreamMode::kOpenAiChat);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(post("/v1/messages", R"({"messages":[]})").status, 200);
    EXPECT_TRUE(testing::check_anthropic_event_stream(
        post("/v1/messages", R"({"stream":true,"messages":[]})").body));
  }
  EXPECT_EQ(up.calls().size(), 20u);
  // One connection per upstream loop at the most.
  EXPECT_LE(up.connections(), 2u);
}

// The blocking form, as a gateway handler on its own thread uses it, on a
// client of the test's own.
TEST_F(ProxyServerTest, BlockingSendRelaysOnTheCallersThread) {
  UpstreamClient client;
  ASSERT_TRUE(client.start());
  FakeUpstream up([](const UpstreamCall& call) {
    if (call.body.find("\"stream\":true") != std::string::npos) {
      ScriptedReply r;
      r.content_type = "text/event-stream";
      r.chunks = openai_stream_chunks();
      return r;
    }
    return call.target == "/chat/completions" ? json_reply(200, kOpenAiReply)
                                              : json_reply(404, "no such route");
  });
  class Relay final : public ReplyRelay {
   public:
    void begin(std::string_view) override { thread = std::this_thread::get_id(); }
    bool body(std::string_view bytes) override {
      text.append(bytes);
      return true;
    }
    bool cancelled() override { return false; }
    std::optional<UpstreamFailure> end(const std::optional<std::string>& error) override {
      if (error) return UpstreamFailure{true, 502, *error};
      return std::nullopt;
    }
    void deliver() override { delivered = true; }
    std::thread::id thread;
    std::string text;
    bool delivered = false;
  };
  const std::pair<const char*, const char*> requests[] = {
      {R"({"messages":[]})", "\"hello\""}, {R"({"stream":true,"messages":[]})", "[DONE]"}};
  for (const auto& [body, expected] : requests) {
    Relay relay;
    bool accepted = false;
    auto failure = client.send(target(up, UpstreamMode::kOpenAiChat), *foundation::parse_json(body),
                               relay, [&] { accepted = true; });
    EXPECT_FALSE(failure) << failure->message;
    EXPECT_TRUE(accepted && relay.delivered) << body;
    EXPECT_EQ(relay.thread, std::this_thread::get_id());
    EXPECT_NE(relay.text.find(expected), std::string::npos) << relay.text;
  }
  Relay refused;
  auto failure = client.send(target(up, UpstreamMode::kAnthropic), Json::object(), refused, [] {});
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->retryable);
  EXPECT_EQ(failure->message, "上游返回 404：no such route");
  EXPECT_TRUE(refused.text.empty());
}

TEST_F(ProxyServerTest, FailsOverOn429And5xxButNotOnOtherClientErrors) {
  std::atomic<int> primary_status{429};
  FakeUpstream primary(
      [&](const UpstreamCall&) { return json_reply(primary_status, std::string(1000, 'e')); });
  FakeUpstream backup(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","from":"backup"})"); });
  upstreams().set_upstream_with_mode(target(primary, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  upstreams().set_failover_targets(
      {target(backup, UpstreamMode::kAnthropic, "sk-backup"),
       target(primary, UpstreamMode::kAnthropic) /* same key as the primary: not tried twice */});

  for (int status : {429, 500, 503}) {
    primary_status = status;
    auto res = post("/v1/messages", "{}");
    EXPECT_EQ(res.status, 200) << status;
    EXPECT_EQ(res.body, R"({"type":"message","from":"backup"})") << status;
  }
  EXPECT_EQ(breakers().failovers(), 3u);
  auto row = upstream_health_row(proxy_, target(primary, UpstreamMode::kAnthropic), "primary");
  EXPECT_EQ(row["state"], "open");
  EXPECT_EQ(row["lastError"].get<std::string>(), "上游返回 503：" + std::string(191, 'e'));

  upstreams().reset_breakers();
  primary_status = 404;
  auto refused = post("/v1/messages", "{}");
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(error_of(refused)["type"], "api_error");
  EXPECT_EQ(error_of(refused)["message"].get<std::string>(),
            "上游返回 404：" + std::string(600, 'e'));
  EXPECT_EQ(backup.calls().size(), 3u);
  EXPECT_EQ(primary.calls().size(), 4u);
}

TEST_F(ProxyServerTest, EveryCandidateFailingAnswersTheLatestFailure) {
  FakeUpstream m1([](const UpstreamCall&) { return json_reply(500, "m1 down"); });
  FakeUpstream m2([](const UpstreamCall&) { return json_reply(503, "m2 down"); });
  // The primary does not listen: a connection failure.
  upstreams().set_upstream_with_mode(
      ProxyTarget{"http://127.0.0.1:9/", kKey, "", UpstreamMode::kAnthropic},
      UpstreamMode::kAnthropic);
  upstreams().set_failover_targets({target(m1, UpstreamMode::kAnthropic, "k1"),
                                    ProxyTarget{"  ", "kx", "", UpstreamMode::kAnthropic},
                                    target(m2, UpstreamMode::kOpenAiChat, "k2")});
  auto res = post("/v1/messages", "{}");
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(error_of(res)["message"], "上游返回 503：m2 down");
  EXPECT_EQ(breakers().failovers(), 2u);
  auto health = claude_proxy_health(proxy_);
  EXPECT_EQ(health["health"][0]["lastError"].get<std::string>().rfind("上游连接失败：", 0), 0u);
}

TEST_F(ProxyServerTest, BreakerOpensAfterThreeFailuresAndClosesAfterATrialOnTheClock) {
  std::atomic<std::uint64_t> now_ms{1'700'000'000'000};
  foundation::ScopedClock clock([&] { return now_ms.load(); });
  std::atomic<int> primary_status{502};
  FakeUpstream primary([&](const UpstreamCall&) {
    return json_reply(primary_status, R"({"type":"message","ok":1})");
  });
  std::atomic<int> backup_status{200};
  FakeUpstream backup([&](const UpstreamCall&) {
    return json_reply(backup_status, R"({"type":"message","ok":1})");
  });
  const ProxyTarget p = target(primary, UpstreamMode::kAnthropic);
  upstreams().set_upstream_with_mode(p, UpstreamMode::kAnthropic);
  upstreams().set_failover_targets({target(backup, UpstreamMode::kAnthropic, "kb")});

  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/v1/messages", "{}").status, 200);
  EXPECT_EQ(upstream_health_row(proxy_, p, "primary")["state"], "open");
  EXPECT_EQ(post("/v1/messages", "{}").status, 200);  // within 59 s: primary skipped
  EXPECT_EQ(primary.calls().size(), 3u);

  now_ms += 59'000;
  EXPECT_EQ(post("/v1/messages", "{}").status, 200);
  EXPECT_EQ(primary.calls().size(), 3u);

  now_ms += 1'000;  // 60 s: one trial
  primary_status = 200;
  EXPECT_EQ(post("/v1/messages", "{}").status, 200);
  EXPECT_EQ(primary.calls().size(), 4u);
  auto row = upstream_health_row(proxy_, p, "primary");
  EXPECT_EQ(row["state"], "closed");
  EXPECT_EQ(row["consecutiveFailures"], 0);
  EXPECT_EQ(row["totalRequests"], 4);
  EXPECT_EQ(row["totalFailures"], 3);
  EXPECT_EQ(row["lastSuccessTs"], 1'700'000'060u);

  // Open again, and every other candidate failing: the primary is still tried.
  primary_status = 500;
  backup_status = 500;
  for (int i = 0; i < 3; ++i) post("/v1/messages", "{}");
  EXPECT_EQ(upstream_health_row(proxy_, p, "primary")["state"], "open");
  const auto before = primary.calls().size();
  EXPECT_EQ(post("/v1/messages", "{}").status, 500);
  EXPECT_EQ(primary.calls().size(), before + 1);
}

TEST_F(ProxyServerTest, RefusesCallersThatAreNotClaudeCodeOnThisMachine) {
  FakeUpstream up(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","ok":1})"); });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  const std::string host = "127.0.0.1:" + std::to_string(claude_proxy_port());
  struct Case {
    const char* what;
    HttpHeaders headers;
    long status;
    const char* type;
  } cases[] = {
      {"no key", {}, 401, "authentication_error"},
      {"wrong key", {{"x-api-key", "sk-primary-key-0002"}}, 401, "authentication_error"},
      {"key prefix", {{"x-api-key", "sk-primary"}}, 401, "authentication_error"},
      {"empty bearer", {{"Authorization", "Bearer "}}, 401, "authentication_error"},
      {"bearer", {{"Authorization", std::string("Bearer ") + kKey}}, 200, nullptr},
      {"x-api-key", {{"x-api-key", kKey}}, 200, nullptr},
      {"localhost",
       {{"x-api-key", kKey}, {"Host", "localhost:" + std::to_string(claude_proxy_port())}},
       200,
       nullptr},
      {"foreign host",
       {{"x-api-key", kKey}, {"Host", "evil.example:" + std::to_string(claude_proxy_port())}},
       403,
       "permission_error"},
      {"other port", {{"x-api-key", kKey}, {"Host", "127.0.0.1:1"}}, 403, "permission_error"},
      {"origin", {{"x-api-key", kKey}, {"Origin", "http://" + host}}, 403, "permission_error"},
      {"forwarded by the proxy",
       {{"x-api-key", kKey}, {"X-Lumenhold-Proxy-Hop", "1"}},
       508,
       "api_error"},
  };
  for (const auto& c : cases) {
    auto res = post("/v1/messages", "{}", c.headers);
    EXPECT_EQ(res.status, c.status) << c.what;
    if (c.type) {
      EXPECT_EQ(error_of(res)["type"], c.type) << c.what;
    }
    auto counted = post("/v1/messages/count_tokens", "{}", c.headers);
    EXPECT_EQ(counted.status, c.status) << c.what;
  }
  EXPECT_EQ(up.calls().size(), 3u + 3u);  // 3 accepted messages, 3 accepted counts
}

TEST_F(ProxyServerTest, UpstreamPointingAtTheProxyItselfEndsAtOnce) {
  upstreams().set_upstream_with_mode(ProxyTarget{proxy_url(""), kKey, "", UpstreamMode::kAnthropic},
                                     UpstreamMode::kAnthropic);
  auto res = post("/v1/messages", "{}");
  EXPECT_EQ(res.status, 508);
  EXPECT_EQ(error_of(res)["type"], "api_error");
}

TEST_F(ProxyServerTest, RoutesAndLocalAnswers) {
  // No primary: 503 whatever the body, token counts estimated locally.
  auto none = post("/v1/messages", "not json");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(error_of(none)["message"],
            "Lumenhold 本地代理未配置上游。请在 Lumenhold 中激活一个由代理接管的 Claude 配置。");
  EXPECT_EQ(post("/v1/messages/count_tokens", "").body, R"({"input_tokens":1})");
  EXPECT_EQ(post("/v1/messages/count_tokens", "0123456789").body, R"({"input_tokens":2})");

  FakeUpstream up([](const UpstreamCall& call) {
    if (call.target == "/v1/messages/count_tokens") return json_reply(401, "no");
    return json_reply(200, R"({"type":"message","ok":1})");
  });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  struct Case {
    const char* what;
    std::string method, path, body;
    long status;
    std::string body_or_message;
  } cases[] = {
      {"GET", "GET", "/v1/messages", "", 404, "Lumenhold Claude 代理仅支持 POST /v1/messages"},
      {"trailing slash", "POST", "/v1/messages/", "{}", 404, "未知路径：/v1/messages/"},
      {"unknown", "POST", "/v2/x?y=1", "{}", 404, "未知路径：/v2/x"},
      {"query string", "POST", "/v1/messages?beta=true", "{}", 200, R"({"type":"message","ok":1})"},
      {"not json", "POST", "/v1/messages", "{", 400, ""},
      {"count with refusing upstream", "POST", "/v1/messages/count_tokens", "12345678", 200,
       R"({"input_tokens":2})"},
      {"no gateway runtime", "GET", "/claude-desktop/v1/models", "", 503,
       "Lumenhold 未启用 Claude Desktop Gateway 配置"},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, c.body, {{"x-api-key", kKey}}, c.method);
    EXPECT_EQ(res.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body_or_message) << c.what;
    }
    if (c.status != 200 && !c.body_or_message.empty()) {
      EXPECT_EQ(error_of(res)["message"], c.body_or_message) << c.what;
    }
  }
  EXPECT_EQ(
      error_of(post("/v1/messages", "{")).value("message", "").rfind("请求体不是有效 JSON：", 0),
      0u);

  // A proxy of its own answers the gateway's paths with its handler; this
  // one's gateway still answers its own.
  ProxyServer handled(
      [](ProxyRequest& r) { r.respond(200, "text/plain", "gateway " + std::string(r.path())); });
  ASSERT_TRUE(handled.start());
  EXPECT_NE(handled.port(), proxy_.port());
  EXPECT_EQ(post_to(handled, "/claude-desktop/", "", {}, "GET").body, "gateway /claude-desktop/");
  EXPECT_EQ(post("/claude-desktop/v1/models", "", {}, "GET").status, 503);
}

TEST_F(ProxyServerTest, TokenCountAnswerPastItsLimitIsEstimatedLocally) {
  FakeUpstream up([](const UpstreamCall&) {
    return json_reply(200, R"({"input_tokens":5,"pad":")" + std::string(100 * 1024, 'p') + "\"}");
  });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  EXPECT_EQ(post("/v1/messages/count_tokens", "12345678").body, R"({"input_tokens":2})");
  EXPECT_EQ(up.calls().size(), 1u);
}

// Sends a streamed request on a raw socket, reads the first bytes of the
// answer and hangs up: with a reset, or with an orderly close, which the
// proxy learns of when its next write is refused.
void hang_up_after_first_bytes(bool reset) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(claude_proxy_port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = R"({"stream":true})";
  const std::string req =
      "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(claude_proxy_port()) +
      "\r\nx-api-key: " + kKey + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char buf[4096];
  std::string got;
  while (got.find("data:") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (reset) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(fd);
}

TEST_F(ProxyServerTest, ClientHangingUpMidStreamEndsTheUpstreamTransfer) {
  struct Case {
    const char* what;
    UpstreamMode mode;
    bool silent;
  } cases[] = {
      {"converted, busy upstream", UpstreamMode::kOpenAiChat, false},
      {"converted, silent upstream", UpstreamMode::kOpenAiChat, true},
      {"pass-through, busy upstream", UpstreamMode::kAnthropic, false},
      {"pass-through, silent upstream", UpstreamMode::kAnthropic, true},
  };
  for (const auto& c : cases) {
    FakeUpstream up([&](const UpstreamCall&) {
      ScriptedReply r;
      r.content_type = "text/event-stream";
      r.chunks = {openai_stream_chunks()[0], openai_stream_chunks()[1]};
      r.endless = !c.silent;
      r.then_silent = c.silent;
      return r;
    });
    upstreams().set_upstream_with_mode(target(up, c.mode), c.mode);
    // A silent upstream gives nothing to write: only a reset tells.
    hang_up_after_first_bytes(c.silent);
    EXPECT_TRUE(up.wait_for_abandoned(1, 10)) << c.what;
  }
}

// RFC 9112 9.6: a client may close its sending side once its request is
// out. Its upstream call goes on however long the answer takes, and the
// answer reaches it, whole or streamed.
TEST_F(ProxyServerTest, AClientThatClosedItsSendingSideGetsItsAnswer) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    std::promise<void> called;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FakeUpstream up([&](const UpstreamCall& call) {
      called.set_value();
      released.wait();
      return openai_upstream(call);
    });
    upstreams().set_upstream_with_mode(target(up, UpstreamMode::kOpenAiChat),
                                       UpstreamMode::kOpenAiChat);
    const int fd = lumenhold::testing::connect_loopback(claude_proxy_port());
    ASSERT_GE(fd, 0);
    const std::string body = stream ? R"({"stream":true})" : "{}";
    const std::string req =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(claude_proxy_port()) +
        "\r\nx-api-key: " + kKey + "\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Another request answered first: the proxy has long seen the half-close.
    EXPECT_EQ(post("/v1/messages/count_tokens", "12345678").body, R"({"input_tokens":2})");
    release.set_value();
    const std::string got = lumenhold::testing::read_until_closed(fd, std::chrono::seconds(20));
    ::close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find(stream ? "message_stop" : "hello"), std::string::npos) << got;
    EXPECT_EQ(up.calls().size(), 1u);
  }
}

// Where the kernel's socket table cannot be read, a client that stopped
// sending counts as gone on the proxy's and the gateway's routes: one that
// hung up during a whole request ends its upstream call, which would
// otherwise run to its end for nobody.
TEST_F(ProxyServerTest, AClientWhoseCloseCannotBeToldEndsItsUpstreamCall) {
  constexpr const char* kGatewayToken = "lhd-0123456789";
  struct Case {
    const char* what;
    std::string path;
    std::string credentials;
  } cases[] = {
      {"the proxy's messages route", "/v1/messages", std::string("x-api-key: ") + kKey},
      {"the gateway's messages route", "/claude-desktop/v1/messages",
       std::string("Authorization: Bearer ") + kGatewayToken},
  };
  struct LooksFail {
    LooksFail() { platform::inject_peer_look_failure_for_tests(true); }
    ~LooksFail() { platform::inject_peer_look_failure_for_tests(false); }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> called;
    std::once_flag once;
    // The head of a reply, then nothing: a whole answer that is never done.
    FakeUpstream up([&](const UpstreamCall&) {
      std::call_once(once, [&] { called.set_value(); });
      ScriptedReply r;
      r.then_silent = true;
      return r;
    });
    upstreams().set_upstream_with_mode(target(up, UpstreamMode::kOpenAiChat),
                                       UpstreamMode::kOpenAiChat);
    GatewayProfile profile;
    profile.base_url = up.base_url();
    profile.api_key = "sk-upstream-key";
    profile.api_format = "openai_chat";
    profile.model_id = "gpt-x";
    auto runtime = build_gateway_runtime(std::move(profile), kGatewayToken, {});
    ASSERT_TRUE(runtime.ok());
    proxy_.gateway().install(std::move(*runtime));
    LooksFail looks_fail;
    const int fd = lumenhold::testing::connect_loopback(proxy_.port());
    ASSERT_GE(fd, 0);
    const std::string body = R"({"model":"claude-sonnet-4-6","messages":[]})";
    const std::string req =
        "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy_.port()) +
        "\r\n" + c.credentials + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ASSERT_EQ(called.get_future().wait_for(lumenhold::testing::kEventDeadline),
              std::future_status::ready);
    ::close(fd);
    EXPECT_TRUE(up.wait_for_abandoned(1, lumenhold::testing::kEventDeadline.count()));
  }
}

std::string messages_head(const std::string& extra, const std::string& body = {}) {
  return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(claude_proxy_port()) +
         "\r\nx-api-key: " + kKey + "\r\nConnection: close\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ProxyServerFloodTest, IdleConnectionFloodLeavesRoomForClaudeCode) {
  if (!lumenhold::testing::open_file_limit_at_least(2400)) GTEST_SKIP() << "open-file limit";
  FakeUpstream up(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","ok":1})"); });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  lumenhold::testing::IdleConnections flood(claude_proxy_port(), 1100);
  ASSERT_EQ(flood.opened(), 1100u);
  const std::string answer = lumenhold::testing::answer_to_head(
      claude_proxy_port(), messages_head("", "{}"), lumenhold::testing::kEventDeadline);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"({"type":"message","ok":1})"), std::string::npos);
}

TEST_F(ProxyServerTest, AnswersAgainAfterItsDescriptorsRanOutAndCameBack) {
  FakeUpstream up(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","ok":1})"); });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hogs;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hogs.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(claude_proxy_port());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req = messages_head("", "{}");
  ASSERT_EQ(::send(client, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  for (int fd : hogs) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  ::close(client);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  // And later clients too.
  EXPECT_EQ(post("/v1/messages", "{}").status, 200);
}

TEST_F(ProxyServerTest, OversizedBodyIsRefusedByItsHead) {
  FakeUpstream up(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","ok":1})"); });
  upstreams().set_upstream_with_mode(target(up, UpstreamMode::kAnthropic),
                                     UpstreamMode::kAnthropic);
  // 100 MiB announced, none of it sent.
  const std::string head =
      "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(claude_proxy_port()) +
      "\r\nx-api-key: " + kKey + "\r\nContent-Length: 104857600\r\n\r\n";
  const std::size_t before = lumenhold::testing::resident_bytes();
  for (int i = 0; i < 200; ++i) {
    const std::string got = lumenhold::testing::answer_to_head(claude_proxy_port(), head);
    ASSERT_EQ(got.rfind("HTTP/1.1 413 ", 0), 0u) << got;
    if (i == 0) {
      EXPECT_NE(got.find(R"("type":"request_too_large")"), std::string::npos) << got;
    }
  }
  EXPECT_LT(lumenhold::testing::resident_bytes(), before + 32u * 1024 * 1024);
  EXPECT_TRUE(up.calls().empty());
}

// A listener that never accepts: connections wait in its backlog, and the
// request sent on them is never answered.
class SilentUpstream {
 public:
  SilentUpstream() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4096);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentUpstream() { ::close(fd_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ProxyServerTest, AbandonedStreamsGiveBackTheirThreadsAndDescriptors) {
  if (!lumenhold::testing::open_file_limit_at_least(3000)) GTEST_SKIP() << "open-file limit";
  SilentUpstream up;
  upstreams().set_upstream_with_mode(
      ProxyTarget{up.base_url(), kKey, "", UpstreamMode::kOpenAiChat}, UpstreamMode::kOpenAiChat);
  const std::size_t threads = lumenhold::testing::thread_count();
  const std::size_t fds = lumenhold::testing::open_descriptors();
  const std::string req = messages_head("", R"({"stream":true,"messages":[]})");
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<int> clients;
    for (int i = 0; i < 250; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(claude_proxy_port());
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
      clients.push_back(fd);
    }
    // Each request has reached the upstream's backlog, or is on its way there.
    EXPECT_TRUE(lumenhold::testing::eventually(
        [&] { return lumenhold::testing::open_descriptors() >= fds + 2 * clients.size(); }));
    for (int fd : clients) ::close(fd);
  }
  EXPECT_TRUE(lumenhold::testing::eventually(
      [&] { return lumenhold::testing::thread_count() <= threads; }, std::chrono::seconds(15)))
      << lumenhold::testing::thread_count() << " threads, " << threads << " at the start";
  EXPECT_TRUE(lumenhold::testing::eventually(
      [&] { return lumenhold::testing::open_descriptors() <= fds; }, std::chrono::seconds(15)))
      << lumenhold::testing::open_descriptors() << " descriptors, " << fds << " at the start";
}

TEST_F(ProxyServerTest, IncompleteRepliesFailOverOrEndInAnErrorNeverInEndTurn) {
  const std::vector<std::string> openai = openai_stream_chunks();
  auto stream = [](std::vector<std::string> chunks, bool cut = false) {
    ScriptedReply r;
    r.content_type = "text/event-stream";
    r.chunks = std::move(chunks);
    r.cut = cut;
    return r;
  };
  ScriptedReply redirect = json_reply(307, "");
  redirect.content_type = "text/plain";
  auto typed = [](ScriptedReply r, std::string type) {
    r.content_type = std::move(type);
    return r;
  };
  ScriptedReply gzip = json_reply(200, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
  gzip.headers = {"Content-Encoding: gzip"};
  // Past the limit of one reply: the upstream never stops.
  auto endless = [](std::string head) {
    ScriptedReply r;
    r.chunks = {std::move(head), std::string(64 * 1024, 'x')};
    r.endless = true;
    return r;
  };
  const std::string html = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>";
  struct Case {
    const char* what;
    UpstreamMode mode;
    bool streamed;
    ScriptedReply reply;
    bool backup;
    bool fails_over;        // else the client gets an error
    const char* says = "";  // in the client's error
  } cases[] = {
      {"converted stream without [DONE] or finish_reason", UpstreamMode::kOpenAiChat, true,
       stream({openai[0], openai[1]}), true, false},
      {"converted stream cut off", UpstreamMode::kOpenAiChat, true, stream({openai[0]}, true), true,
       false},
      {"pass-through stream without message_stop", UpstreamMode::kAnthropic, true,
       stream({"event: message_start\ndata: {\"type\":\"message_start\"}\n\n"}), true, false},
      {"empty 200, streamed", UpstreamMode::kOpenAiChat, true, json_reply(200, ""), true, true},
      {"empty 200, whole", UpstreamMode::kAnthropic, false, json_reply(200, ""), true, true},
      {"empty 200, no backup", UpstreamMode::kOpenAiChat, false, json_reply(200, ""), false, false},
      {"307", UpstreamMode::kAnthropic, false, redirect, true, true},
      {"307, no backup", UpstreamMode::kOpenAiChat, true, redirect, false, false},
      // A success status around something that is no reply.
      {"OpenAI error object", UpstreamMode::kOpenAiChat, false,
       json_reply(200, R"({"error":{"message":"quota","type":"insufficient_quota"}})"), true, true},
      {"OpenAI error object, no backup", UpstreamMode::kOpenAiChat, false,
       json_reply(200, R"({"error":{"message":"quota"}})"), false, false,
       R"(上游返回了错误：{"error":{"message":"quota"}})"},
      {"choices null", UpstreamMode::kOpenAiChat, false, json_reply(200, R"({"choices":null})"),
       false, false, "上游响应缺少 choices[0].message"},
      {"wrongly typed choices", UpstreamMode::kOpenAiChat, false,
       json_reply(200, R"({"choices":[{"message":[]}]})"), true, true},
      {"unparsable chunks and [DONE]", UpstreamMode::kOpenAiChat, true,
       stream({"data: {not json\n\n", "data: [DONE]\n\n"}), true, true},
      {"unparsable chunks and [DONE], no backup", UpstreamMode::kOpenAiChat, true,
       stream({"data: {not json\n\n", "data: [DONE]\n\n"}), false, false, "上游流中没有任何消息"},
      {"an error chunk first", UpstreamMode::kOpenAiChat, true,
       stream({"data: {\"error\":{\"message\":\"overloaded\"}}\n\n", "data: [DONE]\n\n"}), true,
       true},
      {"HTML page, whole", UpstreamMode::kAnthropic, false,
       typed(json_reply(200, html), "text/html"), true, true},
      {"not JSON, whole, no backup", UpstreamMode::kAnthropic, false, json_reply(200, "{not json"),
       false, false, "上游响应不是 JSON 对象：{not json"},
      {"OpenAI error object to a pass-through request", UpstreamMode::kAnthropic, false,
       json_reply(200, R"({"error":{"message":"bad"}})"), true, true},
      {"an event stream to a whole request", UpstreamMode::kAnthropic, false,
       stream({"event: message_stop\ndata: {}\n\n"}), true, true},
      {"gzip bytes", UpstreamMode::kAnthropic, false, gzip, true, true},
      {"gzip bytes, no backup", UpstreamMode::kAnthropic, true, gzip, false, false,
       "上游响应使用了代理不解码的编码：gzip"},
      {"HTML page, streamed", UpstreamMode::kAnthropic, true,
       typed(json_reply(200, html), "text/html"), true, true},
      {"a JSON error to a stream, no backup", UpstreamMode::kAnthropic, true,
       json_reply(200, R"({"type":"error","error":{"type":"overloaded_error"}})"), false, false,
       R"(上游返回的不是事件流（Content-Type: application/json）：{"type":"error")"},
      {"whole reply past the limit", UpstreamMode::kAnthropic, false, endless("{\"a\":\""), true,
       true},
      {"whole reply past the limit, no backup", UpstreamMode::kOpenAiChat, false,
       endless("{\"a\":\""), false, false, "上游响应超过 32 MiB 上限"},
      {"a converted line without end", UpstreamMode::kOpenAiChat, true,
       endless("data: {\"choices\":[{\"delta\":{\"content\":\""), false, false,
       "上游事件行超过 32 MiB 上限"},
      {"a passed event without end", UpstreamMode::kAnthropic, true,
       endless("event: message_start\ndata: {\"x\":\""), true, true},
      // The body's framing ends well, inside an event that names the end.
      {"a pass-through stream ending inside its end event", UpstreamMode::kAnthropic, true,
       stream({"event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
               "event: message_stop\ndata: {\"type\": \"message_sto"}),
       true, false, "上游流在结束标记前中断"},
      {"pass-through events that are no JSON", UpstreamMode::kAnthropic, true,
       stream({"data: {not json\n\n", "event: message_stop\ndata: {}\n\n"}), true, true},
      {"pass-through events that are no JSON, no backup", UpstreamMode::kAnthropic, true,
       stream({"data: {not json\n\n"}), false, false, "上游事件不是 JSON：data: {not json"},
      {"a pass-through stream turning to no JSON", UpstreamMode::kAnthropic, true,
       stream({"event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
               "event: content_block_delta\ndata: {not json\n\n",
               "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}),
       true, false, "上游事件不是 JSON"},
      {"a whole reply that is no message", UpstreamMode::kAnthropic, false, json_reply(200, "{}"),
       true, true},
      {"a whole reply that is no message, no backup", UpstreamMode::kAnthropic, false,
       json_reply(200, "{}"), false, false, "上游响应不是消息：{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUpstream primary([&](const UpstreamCall&) { return c.reply; });
    FakeUpstream backup([](const UpstreamCall& call) {
      if (call.body.find("\"stream\":true") == std::string::npos)
        return json_reply(200, R"({"type":"message","from":"backup"})");
      ScriptedReply r;
      r.content_type = "text/event-stream";
      r.chunks = {"event: message_stop\ndata: {\"from\":\"backup\"}\n\n"};
      return r;
    });
    const ProxyTarget p = target(primary, c.mode);
    upstreams().set_upstream_with_mode(p, c.mode);
    upstreams().set_failover_targets(
        c.backup ? std::vector<ProxyTarget>{target(backup, UpstreamMode::kAnthropic, "sk-backup")}
                 : std::vector<ProxyTarget>{});
    auto res = post("/v1/messages", c.streamed ? R"({"stream":true,"messages":[]})" : "{}");
    EXPECT_EQ(res.body.find("end_turn"), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("backup") != std::string::npos, c.fails_over) << res.body;
    if (!c.fails_over) {
      EXPECT_NE(res.body.find(R"("type":"error")"), std::string::npos) << res.body;
      EXPECT_EQ(res.body.find("message_stop"), std::string::npos) << res.body;
      const Json error = error_of(res);
      const std::string said = error.is_object() ? error.value("message", "") : res.body;
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    EXPECT_EQ(upstream_health_row(proxy_, p, "primary")["totalFailures"], 1) << c.what;
  }
}

// A converted stream whose body holds no event says what came instead.
TEST_F(ProxyServerTest, AStreamThatIsNoEventsSaysWhatCame) {
  struct Case {
    const char* what;
    std::string content_type, body, message;
  } cases[] = {
      {"web page", "text/html", "\n<html><body>Bad gateway</body></html>",
       "上游返回的不是事件流（Content-Type: text/html）：<html><body>Bad gateway</body></html>"},
      {"quota error", "application/json",
       R"({"error":{"message":"quota exceeded","type":"insufficient_quota"}})",
       R"(上游返回的不是事件流（Content-Type: application/json）：{"error":{"message":"quota exceeded","type":"insufficient_quota"}})"},
      {"a large whole reply", "application/json", "{\"text\":\"" + std::string(5000, 'a') + "\"}",
       "上游返回的不是事件流（Content-Type: application/json）：{\"text\":\"" +
           std::string(191, 'a')},
      {"a token in it", "text/plain", "denied for Authorization: Bearer sk-live-0123456789",
       "上游返回的不是事件流（Content-Type: text/plain）：denied for Authorization: Bearer ****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUpstream up([&](const UpstreamCall&) {
      ScriptedReply r = json_reply(200, c.body);
      r.content_type = c.content_type;
      return r;
    });
    upstreams().set_upstream_with_mode(target(up, UpstreamMode::kOpenAiChat),
                                       UpstreamMode::kOpenAiChat);
    auto res = post("/v1/messages", R"({"stream":true,"messages":[]})");
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(error_of(res)["message"], c.message);
  }
}

TEST_F(ProxyServerTest, PassThroughStreamCutInsideALineEndsWithAnErrorEventOfItsOwn) {
  const std::string start = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
  FakeUpstream up([&](const UpstreamCall&) {
    ScriptedReply r;
    r.content_type = "text/event-stream";
    r.chunks = {start, "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"cu"};
    r.cut = true;
    return r;
  });
  const ProxyTarget p = target(up, UpstreamMode::kAnthropic);
  upstreams().set_upstream_with_mode(p, UpstreamMode::kAnthropic);
  const auto res = post("/v1/messages", R"({"stream":true})");
  EXPECT_EQ(res.status, 200);
  // The event the upstream broke off in never reaches the client.
  const std::string opening = start + "event: error\ndata: ";
  ASSERT_TRUE(res.body.starts_with(opening)) << res.body;
  ASSERT_TRUE(res.body.ends_with("\n\n")) << res.body;
  const auto error =
      foundation::parse_json(res.body.substr(opening.size(), res.body.size() - opening.size() - 2));
  ASSERT_TRUE(error) << res.body;
  EXPECT_EQ((*error)["type"], "error");
  EXPECT_EQ((*error)["error"]["message"].get<std::string>().rfind("上游流中断：", 0), 0u);
  EXPECT_EQ(upstream_health_row(proxy_, p, "primary")["totalFailures"], 1);
}

// An upstream that quotes the key it was sent: neither the client, nor the
// breaker record the health rows show, nor the log ever holds it.
TEST_F(ProxyServerTest, UpstreamTextsQuotingTheKeyAreMaskedEverywhere) {
  lumenhold::testing::ScopedLog log;
  const std::string key = kKey;
  const struct {
    const char* what;
    UpstreamMode mode;
    int status;
    std::string body;
  } cases[] = {
      {"a refusal", UpstreamMode::kAnthropic, 401,
       R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})"},
      {"a retryable failure", UpstreamMode::kOpenAiChat, 500, "invalid token " + key},
      {"an error object in a success", UpstreamMode::kOpenAiChat, 200,
       R"({"error":{"api_key": ")" + key + R"("}})"},
      {"a query pair", UpstreamMode::kAnthropic, 503, "POST /v1?key=" + key + " failed"},
      {"echoed headers", UpstreamMode::kAnthropic, 400,
       "x-api-key: " + key + "\nAuthorization: Bearer " + key},
      {"the key cut at the 600th character", UpstreamMode::kAnthropic, 429,
       std::string(590, '.') + key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUpstream up([&](const UpstreamCall&) { return json_reply(c.status, c.body); });
    upstreams().set_upstream_with_mode(target(up, c.mode), c.mode);
    const auto res = post("/v1/messages", R"({"messages":[]})");
    EXPECT_NE(res.status, 200);
    EXPECT_EQ(res.body.find("key-0001"), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("sk-primary"), std::string::npos) << res.body;
    const std::string last_error =
        claude_proxy_health(proxy_)["health"][0]["lastError"].get<std::string>();
    EXPECT_EQ(last_error.find("key-0001"), std::string::npos) << last_error;
    EXPECT_NE(error_of(res)["message"].get<std::string>().find("****"), std::string::npos)
        << res.body;
  }
  const std::string text = log.text();
  EXPECT_EQ(text.find("key-0001"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-primary"), std::string::npos) << text;
  EXPECT_NE(text.find("invalid token ****"), std::string::npos) << text;
}

TEST_F(ProxyServerTest, StatusAndHealthTexts) {
  auto status = get_claude_proxy_status(proxy_);
  EXPECT_EQ(foundation::to_compact_json(status), R"({"running":true,"port":)" +
                                                     std::to_string(claude_proxy_port()) +
                                                     R"(,"upstreamBaseUrl":""})");
  EXPECT_EQ(claude_proxy_health(proxy_).dump(),
            R"({"failoverCount":0,"failoverPool":[],"health":[],"port":)" +
                std::to_string(claude_proxy_port()) + R"(,"running":true,"upstream":null})");

  const ProxyTarget p{"https://p.example/", "sk-abcdefghijkl", "m1", UpstreamMode::kOpenAiChat};
  const ProxyTarget b{"https://b.example", "0123456789", "", UpstreamMode::kAnthropic};
  upstreams().set_upstream_with_mode(p, UpstreamMode::kOpenAiChat);
  upstreams().set_failover_targets({b});
  breakers().record_failure(breaker_key(p), "boom");
  breakers().count_failover();
  foundation::ScopedClock clock([] { return 1'000'000'000'000ull; });
  breakers().record_failure(breaker_key(ProxyTarget{"https://p.example", "sk-abcdefghijkl", "",
                                                    UpstreamMode::kAnthropic}),
                            "again");
  const Json h = claude_proxy_health(proxy_);
  EXPECT_EQ(
      h["upstream"].dump(),
      R"({"apiFormat":"openai_chat","apiKey":"sk-abc****ijkl","baseUrl":"https://p.example/","model":"m1"})");
  EXPECT_EQ(
      h["failoverPool"].dump(),
      R"([{"apiFormat":"anthropic","apiKey":"****","baseUrl":"https://b.example","model":""}])");
  EXPECT_EQ(
      h["health"][0].dump(),
      R"({"apiFormat":"openai_chat","baseUrl":"https://p.example/","consecutiveFailures":2,"lastError":"again",)"
      R"("lastErrorTs":1000000000,"lastSuccessTs":null,"model":"m1","role":"primary","state":"closed",)"
      R"("totalFailures":2,"totalRequests":2})");
  EXPECT_EQ(h["health"][1]["state"], "closed");
  EXPECT_EQ(h["health"][1]["role"], "failover");
  EXPECT_EQ(h["failoverCount"], 1);

  // A base URL's user info and query token are masked in every answer, as
  // the log masks them, also where a breaker record quotes one.
  const ProxyTarget secret{"http://u:PASSWORD@h.example/v1?token=TOKEN", "sk-abcdefghijkl", "",
                           UpstreamMode::kAnthropic};
  upstreams().set_upstream_with_mode(secret, UpstreamMode::kAnthropic);
  upstreams().set_failover_targets({secret});
  breakers().record_failure(breaker_key(secret), "上游连接失败：" + secret.base_url + " refused");
  const std::string shown = "http://***@h.example/v1?[query-redacted]";
  const Json masked = claude_proxy_health(proxy_);
  EXPECT_EQ(masked["upstream"]["baseUrl"], shown);
  EXPECT_EQ(masked["failoverPool"][0]["baseUrl"], shown);
  EXPECT_EQ(masked["health"][0]["baseUrl"], shown);
  EXPECT_EQ(masked["health"][1]["baseUrl"], shown);
  EXPECT_EQ(masked["health"][0]["lastError"], "上游连接失败：" + shown + " refused");
  EXPECT_EQ(get_claude_proxy_status(proxy_)["upstreamBaseUrl"], shown);
  for (const std::string& answer :
       {masked.dump(), foundation::to_compact_json(get_claude_proxy_status(proxy_))}) {
    EXPECT_EQ(answer.find("PASSWORD"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("TOKEN"), std::string::npos) << answer;
  }

  claude_proxy_reset_breaker(proxy_);
  const Json after = claude_proxy_health(proxy_);
  EXPECT_EQ(after["failoverCount"], 0);
  EXPECT_EQ(after["health"][0]["totalRequests"], 0);
  EXPECT_TRUE(after["health"][0]["lastError"].is_null());
  EXPECT_EQ(mask_api_key(""), "");
  EXPECT_EQ(mask_api_key("密钥密钥密钥密钥密钥密"), "密钥密钥密钥****钥密钥密");
}

TEST_F(ProxyServerTest, StartUpRestoreRoutesTheActiveProfileThroughTheProxy) {
  FakeUpstream up([](const UpstreamCall&) { return json_reply(200, kOpenAiReply); });
  auto profile = [&](std::string id, std::string format, bool active, bool failover) {
    claude::Profile p;
    p.id = id;
    p.name = id;
    p.api_key = kKey;
    p.base_url = up.base_url() + "/";
    p.api_format = std::move(format);
    p.is_active = active;
    p.proxy_failover = failover;
    return p;
  };
  claude::restore_proxy_routes({profile("direct", "anthropic", true, false)}, proxy_);
  EXPECT_FALSE(upstreams().current_upstream());
  claude::restore_proxy_routes(
      {profile("a", "openai_chat", true, false), profile("b", "anthropic", false, true)}, proxy_);
  ASSERT_TRUE(upstreams().current_upstream());
  EXPECT_EQ(upstreams().current_upstream()->mode, UpstreamMode::kOpenAiChat);
  EXPECT_EQ(upstreams().failover_targets().size(), 1u);
  auto res = post("/v1/messages", R"({"messages":[]})");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("\"text\":\"hello\""), std::string::npos);
}

// One long string with a raw control character or a cut inside, in a request
// body or in a whole upstream reply, to the proxy and to the Claude Desktop
// gateway: the body gets its 400, the reply its 502, each told by its place
// without the string, and the same route answers the next request.
TEST_F(ProxyServerTest, ALongBrokenStringInABodyOrAReplyIsRefusedAndTheProxyStaysUp) {
  const std::string text(200000, 'x');
  const std::string ask = R"({"model":"m","messages":[{"role":"user","content":")";
  const std::string sound = ask + R"(again"}]})";
  const std::string openai =
      R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":")";
  const std::string anthropic =
      R"({"id":"msg","type":"message","content":[{"type":"text","text":")";
  auto control = [&](const std::string& head) {
    return "syntax error while parsing value - invalid string: control character U+0001 (SOH) "
           "must be escaped to \\u0001 at line 1 column " +
           std::to_string(head.size() + text.size() + 1);
  };
  auto cut = [&](const std::string& head) {
    return "syntax error while parsing value - invalid string: missing closing quote at line 1 "
           "column " +
           std::to_string(head.size() + text.size() + 1);
  };
  const std::string with_control = text + "\x01\"}]}";
  enum class Route { kProxy, kGateway };
  struct Case {
    const char* what;
    Route route;
    UpstreamMode mode;
    std::string request;
    std::string reply;  // the upstream's whole reply to `request`
    int status;
    std::string message;
  } cases[] = {
      {"a request body with a control character", Route::kProxy, UpstreamMode::kOpenAiChat,
       ask + with_control, "", 400, "请求体不是有效 JSON：" + control(ask)},
      {"a request body cut inside", Route::kProxy, UpstreamMode::kAnthropic, ask + text, "", 400,
       "请求体不是有效 JSON：" + cut(ask)},
      {"a request body to the gateway", Route::kGateway, UpstreamMode::kAnthropic,
       ask + with_control, "", 400, "请求体不是有效 JSON：" + control(ask)},
      {"a whole OpenAI reply with a control character", Route::kProxy, UpstreamMode::kOpenAiChat,
       ask + "once\"}]}", openai + with_control, 502, "上游响应解析失败：" + control(openai)},
      {"a whole OpenAI reply cut inside", Route::kProxy, UpstreamMode::kOpenAiChat,
       ask + "once\"}]}", openai + text, 502, "上游响应解析失败：" + cut(openai)},
      {"a whole Anthropic reply with a control character", Route::kProxy, UpstreamMode::kAnthropic,
       ask + "once\"}]}", anthropic + with_control, 502,
       "上游响应不是 JSON 对象：" + (anthropic + text).substr(0, 200)},
      {"a whole OpenAI reply to the gateway", Route::kGateway, UpstreamMode::kOpenAiChat,
       ask + "once\"}]}", openai + with_control, 502, "上游响应解析失败：" + control(openai)},
      {"a whole Anthropic reply to the gateway", Route::kGateway, UpstreamMode::kAnthropic,
       ask + "once\"}]}", anthropic + text, 502,
       "上游响应不是 JSON 对象：" + (anthropic + text).substr(0, 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool chat = c.mode == UpstreamMode::kOpenAiChat;
    FakeUpstream up([&](const UpstreamCall& call) {
      if (call.body.find("again") == std::string::npos) return json_reply(200, c.reply);
      return json_reply(200, chat ? kOpenAiReply : R"({"type":"message","content":[]})");
    });
    std::string path = "/v1/messages";
    HttpHeaders headers = {{"x-api-key", kKey}};
    if (c.route == Route::kGateway) {
      GatewayProfile p;
      p.base_url = up.base_url();
      p.api_key = kKey;
      p.api_format = chat ? "openai_chat" : "anthropic";
      p.model_id = "m";
      auto runtime = build_gateway_runtime(p, "lhd-0123456789", {});
      ASSERT_TRUE(runtime.ok());
      proxy_.gateway().install(std::move(*runtime));
      path = "/claude-desktop/v1/messages";
      headers = {{"Authorization", "Bearer lhd-0123456789"}};
    } else {
      upstreams().set_upstream_with_mode(target(up, c.mode), c.mode);
    }
    const auto refused = post(path, c.request, headers);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(error_of(refused).value("message", ""), c.message);
    EXPECT_LT(refused.body.size(), 1024u) << "the string is not quoted";
    const auto again = post(path, sound, headers);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(up.calls().size(), c.reply.empty() ? 1u : 2u);
  }
}

TEST_F(ProxyServerTest, ToolInputNestedSixtyThousandDeepIsRefusedAndTheProxyStaysUp) {
  FakeUpstream up([](const UpstreamCall& call) {
    return json_reply(200, call.target == "/chat/completions" ? std::string(kOpenAiReply)
                                                              : R"({"type":"message","ok":1})");
  });
  std::string deep;
  for (int i = 0; i < 60000; ++i) deep += "{\"a\":[";
  for (int i = 0; i < 60000; ++i) deep += "]}";
  const std::string body =
      R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"tool_use","id":"t",)"
      R"("name":"f","input":)" +
      deep + "}]}]}";
  for (UpstreamMode mode : {UpstreamMode::kOpenAiChat, UpstreamMode::kAnthropic}) {
    upstreams().set_upstream_with_mode(target(up, mode), mode);
    auto refused = post("/v1/messages", body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused)
                  .value("message", "")
                  .rfind("请求体不是有效 JSON：recursion limit exceeded at line 1 column ", 0),
              0u)
        << refused.body;
    EXPECT_EQ(post("/v1/messages", R"({"messages":[]})").status, 200);
  }
  EXPECT_EQ(up.calls().size(), 2u) << "only the sound requests reach the upstream";
}

}  // namespace
}  // namespace lumenhold::claude_proxy
