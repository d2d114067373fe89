// Proxies as objects: two in one process with their own state, stop() and
// start() again, and stop() while requests are under way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/health.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/json.h"
#include "net/http_client.h"
#include "unit/claude_proxy/fake_upstream.h"
#include "unit/support/scoped_env.h"
#include "unit/support/server_pressure.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

// A namespace of its own: the unity build puts this file beside the other
// server tests.
namespace lumenhold::claude_proxy::lifecycle_test {
namespace {

using net::HttpHeaders;
using testing::FakeUpstream;
using testing::ScriptedReply;
using testing::UpstreamCall;

// The key target() gives a route and post() sends unless told otherwise, so a plain post matches a
// plain route.
constexpr const char* kKey = "sk-lifecycle-key-01";
// Callers of the gateway present this as a Bearer token; it differs from the key the gateway
// profile holds for the upstream.
constexpr const char* kToken = "lhd-lifecycle-token";

// Leaves the chunks empty, so FakeUpstream sends the body with a Content-Length and keeps the
// connection open.
ScriptedReply json_reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ProxyTarget target(const FakeUpstream& up, UpstreamMode mode = UpstreamMode::kAnthropic,
                   std::string key = kKey) {
  return ProxyTarget{up.base_url(), std::move(key), "", mode};
}

// Builds a new client for each call, so no connection to a proxy that has since stopped is used
// again. A refused or broken connection comes back as an error, which several tests expect.
Result<net::HttpResponse> post(std::uint16_t port, std::string_view path, std::string body,
                               HttpHeaders headers = {{"x-api-key", kKey}}) {
  auto client = net::build_http_client(lumenhold::testing::kEventDeadline.count());
  if (!client) return Err(client.error());
  net::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  req.headers = std::move(headers);
  req.body = std::move(body);
  return client->send(req);
}

// A failed send becomes text starting with "ERROR", so a comparison with the expected body fails
// and prints the reason.
std::string body_of(const Result<net::HttpResponse>& res) {
  return res ? res->body : "ERROR " + res.error();
}

// -1 stands for no HTTP answer at all and cannot be mistaken for a status.
long status_of(const Result<net::HttpResponse>& res) { return res ? res->status : -1; }

// Reads until `marker` has arrived; false when the connection ends first.
bool read_until(int fd, std::string_view marker, std::string& got) {
  char buf[4096];
  // Searches all the text gathered so far, so a marker split over two reads is still found. Bytes
  // that arrive after the marker stay in `got` for the caller.
  while (got.find(marker) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait and not to the whole read; running out of them also gives
    // false.
    if (::poll(&p, 1, 10000) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the request by hand so that a test can keep the raw socket and watch how it closes.
// `auth` is a whole header line without its line break.
std::string request_text(std::uint16_t port, const std::string& path, const std::string& auth,
                         const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ProxyLifecycle : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so tests read the real one from port() after start.
  // Tests that need the same port again put a fixed one over this.
  void SetUp() override { ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1); }
  lumenhold::testing::TempHome home_;
};

// The two upstreams answer with different "from" values, so each body shows which route a request
// took. Each step changes one proxy and then looks at the other.
TEST_F(ProxyLifecycle, TwoProxiesInOneProcessKeepStateOfTheirOwn) {
  FakeUpstream one(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","from":1})"); });
  FakeUpstream two(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","from":2})"); });
  ProxyServer a;
  ProxyServer b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ASSERT_NE(a.port(), b.port());

  a.upstreams().set_upstream_with_mode(target(one), UpstreamMode::kAnthropic);
  EXPECT_FALSE(b.upstreams().current_upstream()) << "a route set on one is not seen by the other";
  // The second proxy runs but has no route yet, hence 503 and not a refused connection.
  EXPECT_EQ(status_of(post(b.port(), "/v1/messages", "{}")), 503);
  EXPECT_EQ(body_of(post(a.port(), "/v1/messages", "{}")), R"({"type":"message","from":1})");

  b.upstreams().set_upstream_with_mode(target(two, UpstreamMode::kAnthropic, "sk-two"),
                                       UpstreamMode::kAnthropic);
  // A second key that callers may present, besides the one that belongs to the route.
  b.upstreams().set_caller_key("sk-caller-of-b");
  const HttpHeaders b_caller = {{"x-api-key", "sk-caller-of-b"}};
  // Only the other proxy knows this key, so here it is 401.
  EXPECT_EQ(status_of(post(a.port(), "/v1/messages", "{}", b_caller)), 401);
  EXPECT_EQ(body_of(post(b.port(), "/v1/messages", "{}", b_caller)),
            R"({"type":"message","from":2})");
  // Each guard holds its own address: the other proxy's Host is foreign.
  EXPECT_EQ(
      status_of(post(a.port(), "/v1/messages", "{}",
                     {{"x-api-key", kKey}, {"Host", "127.0.0.1:" + std::to_string(b.port())}})),
      403);

  // The backup points at the upstream the second proxy uses as its main one; that must not put
  // anything in the second proxy's own failover list.
  a.upstreams().set_failover_targets({target(two, UpstreamMode::kAnthropic, "sk-backup")});
  EXPECT_TRUE(b.upstreams().failover_targets().empty());
  // The failure and the failover are recorded by hand, so no upstream has to break. The health
  // counts below must then be 1 here and 0 on the other proxy.
  a.upstreams().breakers().record_failure("some-key", "boom");
  a.upstreams().breakers().count_failover();
  EXPECT_FALSE(b.upstreams().breakers().entry("some-key").has_value());
  EXPECT_EQ(claude_proxy_health(b)["failoverCount"], 0);
  EXPECT_EQ(claude_proxy_health(a)["failoverCount"], 1);

  // The gateway is a second route with a key and token of its own, and installing it on one proxy
  // must leave the other unconfigured.
  GatewayProfile profile;
  profile.base_url = one.base_url();
  profile.api_key = "sk-gateway";
  profile.api_format = "anthropic";
  profile.model_id = "m";
  a.gateway().install(*build_gateway_runtime(profile, kToken, {}));
  EXPECT_FALSE(b.gateway().runtime().has_value());
  EXPECT_EQ(get_claude_desktop_gateway_health(a)["configured"], true);
  EXPECT_EQ(get_claude_desktop_gateway_health(b)["configured"], false);

  const auto status_a = get_claude_proxy_status(a);
  const auto status_b = get_claude_proxy_status(b);
  EXPECT_EQ(status_a["port"], a.port());
  EXPECT_EQ(status_b["port"], b.port());
  EXPECT_EQ(status_a["upstreamBaseUrl"], one.base_url());
  EXPECT_EQ(status_b["upstreamBaseUrl"], two.base_url());

  // Last, because the steps above need both proxies running.
  a.stop();
  EXPECT_FALSE(a.running());
  EXPECT_TRUE(b.running());
  EXPECT_EQ(body_of(post(b.port(), "/v1/messages", "{}", b_caller)),
            R"({"type":"message","from":2})")
      << "stopping one leaves the other serving";
}

TEST_F(ProxyLifecycle, StopThenStartServesAgainOnTheSamePortWithTheStateKept) {
  // With port 0 each start could get a different port, and serving again on the same one could not
  // be tested.
  const std::uint16_t port = lumenhold::testing::free_loopback_port();
  lumenhold::testing::ScopedEnv fixed("LUMENHOLD_CLAUDE_PROXY_PORT", std::to_string(port).c_str());
  FakeUpstream up(
      [](const UpstreamCall&) { return json_reply(200, R"({"type":"message","ok":1})"); });
  ProxyServer proxy;
  // The route and the caller key are set once, before the first start, and must last through three
  // rounds of start and stop.
  proxy.upstreams().set_upstream_with_mode(target(up), UpstreamMode::kAnthropic);
  proxy.upstreams().set_caller_key("sk-caller");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(proxy.start());
    EXPECT_TRUE(proxy.running());
    EXPECT_EQ(proxy.port(), port);
    // Returns success, and the posts that follow show that the proxy still serves on its port.
    EXPECT_TRUE(proxy.start()) << "a start while it runs does nothing";
    EXPECT_EQ(body_of(post(port, "/v1/messages", "{}")), R"({"type":"message","ok":1})");
    EXPECT_EQ(body_of(post(port, "/v1/messages", "{}", {{"x-api-key", "sk-caller"}})),
              R"({"type":"message","ok":1})")
        << "the caller key stays";
    proxy.stop();
    EXPECT_FALSE(proxy.running());
    // A stopped proxy still reports its last port and its route; only "running" changes. Comparing
    // the compact text also fixes the order of the members.
    EXPECT_EQ(foundation::to_compact_json(get_claude_proxy_status(proxy)),
              R"({"running":false,"port":)" + std::to_string(port) + R"(,"upstreamBaseUrl":")" +
                  up.base_url() + R"("})");
    EXPECT_FALSE(post(port, "/v1/messages", "{}").ok()) << "nothing listens";
  }
  // Two posts in each of three rounds make six. The post sent after each stop must not have
  // reached the upstream.
  EXPECT_EQ(up.calls().size(), 6u);
}

TEST_F(ProxyLifecycle, StopTwiceOrBeforeAnyStartIsHarmless) {
  ProxyServer never;
  never.stop();
  never.stop();
  EXPECT_FALSE(never.running());

  ProxyServer proxy;
  ASSERT_TRUE(proxy.start());
  // Kept from before the stop, to show that this very port no longer answers.
  const std::uint16_t port = proxy.port();
  proxy.stop();
  proxy.stop();
  EXPECT_FALSE(proxy.running());
  EXPECT_FALSE(post(port, "/v1/messages", "{}").ok());
  // A doubled stop must not keep the proxy from starting again.
  ASSERT_TRUE(proxy.start());
  EXPECT_TRUE(proxy.running());
  proxy.stop();

  ProxyServer left_running;
  ASSERT_TRUE(left_running.start());  // its destructor stops it
}

// stop() ends a request under way whichever way it is being answered: the
// caller sees its connection close (a stream cut off, or no answer at all)
// and the upstream sees its transfer end; nothing is left behind.
TEST_F(ProxyLifecycle, StopWhileRequestsAreInFlightEndsThemAndTheirUpstreamTransfers) {
  // Has content but no finish_reason, so nothing from the upstream ends the converted stream and a
  // message_stop after the cut would be made up.
  const std::string chat_chunk =
      "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"role\":\"assistant\","
      "\"content\":\"he\"}}]}\n\n";
  const std::string anthropic_chunk =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n";
  // The rows vary the converted and the direct path, streamed and whole replies, the gateway, and
  // an upstream that is quiet or still writing. A quiet one leaves the proxy waiting for data, a
  // busy one keeps it passing data on.
  struct Case {
    const char* what;
    UpstreamMode mode;
    bool streamed;
    bool gateway;
    bool endless;  // else silent after the first chunk
  } cases[] = {
      {"converted stream, silent upstream", UpstreamMode::kOpenAiChat, true, false, false},
      {"converted stream, busy upstream", UpstreamMode::kOpenAiChat, true, false, true},
      {"pass-through stream, silent upstream", UpstreamMode::kAnthropic, true, false, false},
      {"pass-through stream, busy upstream", UpstreamMode::kAnthropic, true, false, true},
      {"whole reply, upstream still sending", UpstreamMode::kAnthropic, false, false, false},
      {"gateway stream, silent upstream", UpstreamMode::kAnthropic, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUpstream up([&](const UpstreamCall&) {
      ScriptedReply r;
      r.content_type = c.streamed ? "text/event-stream" : "application/json";
      // For a whole reply this is the start of a JSON object that never closes, so the proxy can
      // never have a complete answer to send.
      r.chunks = {c.streamed ? (c.mode == UpstreamMode::kOpenAiChat ? chat_chunk : anthropic_chunk)
                             : std::string(R"({"partial":)")};
      // Exactly one of the two flags is set. Either way the upstream holds on until the proxy
      // drops the connection, and then counts the reply as abandoned.
      r.endless = c.endless;
      r.then_silent = !c.endless;
      return r;
    });
    auto proxy = std::make_unique<ProxyServer>();
    ASSERT_TRUE(proxy->start());
    const std::uint16_t port = proxy->port();
    std::string path = "/v1/messages";
    std::string auth = std::string("x-api-key: ") + kKey;
    // The gateway has a path of its own and takes the Bearer token, where the other rows use the
    // API key header.
    if (c.gateway) {
      GatewayProfile profile;
      profile.base_url = up.base_url();
      profile.api_key = "sk-gateway";
      profile.api_format = "anthropic";
      profile.model_id = "m";
      proxy->gateway().install(*build_gateway_runtime(profile, kToken, {}));
      path = "/claude-desktop/v1/messages";
      auth = std::string("Authorization: Bearer ") + kToken;
    } else {
      proxy->upstreams().set_upstream_with_mode(target(up, c.mode), c.mode);
    }
    const std::string body =
        c.streamed ? R"({"model":"m","stream":true,"messages":[]})" : R"({"model":"m"})";
    const int fd = lumenhold::testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string req = request_text(port, path, auth, body);
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string got;
    // The stop has to hit a request that is really under way. A stream shows this by its first
    // data; a whole reply sends the caller nothing yet, so the upstream's record of the call
    // serves instead.
    if (c.streamed) {
      ASSERT_TRUE(read_until(fd, "data:", got)) << got;
    } else {
      ASSERT_TRUE(lumenhold::testing::eventually([&] { return up.calls().size() == 1; }));
    }

    const auto before = std::chrono::steady_clock::now();
    proxy->stop();
    // The upstream never ends on its own: stopping does not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, lumenhold::testing::kEventDeadline);
    // Returns what still arrives before the close, or "TIMEOUT" when the connection stays open,
    // which the next check rules out.
    const std::string rest = lumenhold::testing::read_until_closed(fd);
    ::close(fd);
    EXPECT_NE(rest, "TIMEOUT") << "the caller's connection closes";
    got += rest;
    if (c.streamed) {
      // rfind with position 0 is a test for a prefix. The 200 went out with the first data, so the
      // cut can show only in the missing end.
      EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
      EXPECT_EQ(got.find("message_stop"), std::string::npos) << "cut, not finished: " << got;
    } else {
      EXPECT_TRUE(got.empty()) << "no answer, a closed connection: " << got;
    }
    // The count goes up only after the fake upstream sees its connection end, so this shows that
    // the proxy let go of the transfer too.
    EXPECT_TRUE(up.wait_for_abandoned(1, 10)) << "the upstream transfer ended";
    proxy.reset();
  }
}

// A gateway handler still running on its own worker when its proxy stops,
// and is destroyed, answers into a connection that is gone.
TEST_F(ProxyLifecycle, AHandlerOutlivingItsProxyAnswersNowhere) {
  // Both flags are declared before the proxy, because the handler sets the second one after the
  // proxy has been destroyed.
  std::atomic<bool> entered{false};
  std::atomic<bool> answered{false};
  auto proxy = std::make_unique<ProxyServer>([&](ProxyRequest& r) {
    entered = true;
    // Long enough for the proxy to be destroyed while the handler sleeps, so that respond() runs
    // with no proxy left.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r.respond(200, "text/plain", "late");
    answered = true;
  });
  ASSERT_TRUE(proxy->start());
  const std::uint16_t port = proxy->port();
  const int fd = lumenhold::testing::connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string req = request_text(port, "/claude-desktop/v1/models", "X-A: 1", "");
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Without this wait the proxy might be destroyed before the handler had begun, and the test
  // would show nothing.
  ASSERT_TRUE(lumenhold::testing::eventually([&] { return entered.load(); }));
  proxy.reset();
  // Empty means the connection closed without a single byte of answer; one left open would read as
  // "TIMEOUT".
  EXPECT_EQ(lumenhold::testing::read_until_closed(fd), "");
  ::close(fd);
  // The handler writes to locals of this test through references, so the test must not return
  // before the last of them is set.
  EXPECT_TRUE(lumenhold::testing::eventually([&] { return answered.load(); }));
}

// Starts and stops while callers keep sending, whole and streamed: every
// request gets an answer, a refused connection or a closed one, and the
// proxy serves once started again.
TEST_F(ProxyLifecycle, StartsAndStopsUnderLoad) {
  // The callers keep one port number through every restart, so it has to be fixed beforehand.
  const std::uint16_t port = lumenhold::testing::free_loopback_port();
  lumenhold::testing::ScopedEnv fixed("LUMENHOLD_CLAUDE_PROXY_PORT", std::to_string(port).c_str());
  FakeUpstream up([](const UpstreamCall& call) {
    // The request body chooses the kind of reply, so one upstream serves both the whole and the
    // streamed callers.
    if (call.body.find("\"stream\":true") == std::string::npos)
      return json_reply(200, R"({"type":"message","ok":1})");
    ScriptedReply r;
    r.content_type = "text/event-stream";
    r.chunks = {"event: message_start\ndata: {}\n\n", "event: message_stop\ndata: {}\n\n"};
    return r;
  });
  ProxyServer proxy;
  proxy.upstreams().set_upstream_with_mode(target(up), UpstreamMode::kAnthropic);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      // Threads 1 and 3 ask for streams, 0 and 2 for whole replies.
      const std::string body = t % 2 ? R"({"stream":true})" : "{}";
      while (!done) {
        // Errors and cut connections are expected while the proxy is down, so they are passed over
        // and only complete 200 answers count.
        if (auto res = post(port, "/v1/messages", body); res && res->status == 200) ++answered;
      }
    });
  // Eight rounds of about 40 ms up and 5 ms down, so starts and stops fall in the middle of
  // requests.
  for (int round = 0; round < 8; ++round) {
    ASSERT_TRUE(proxy.start()) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    proxy.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must be set before the joins, since the callers loop until they see it.
  done = true;
  for (auto& t : callers) t.join();
  // Shows that the callers really got through in some round; otherwise the loop would have tested
  // an idle proxy.
  EXPECT_GT(answered.load(), 0);
  // One more start, now with no other callers, shows that the restarts under load left the proxy
  // able to serve.
  ASSERT_TRUE(proxy.start());
  EXPECT_EQ(body_of(post(port, "/v1/messages", "{}")), R"({"type":"message","ok":1})");
}

}  // namespace
}  // namespace lumenhold::claude_proxy::lifecycle_test
