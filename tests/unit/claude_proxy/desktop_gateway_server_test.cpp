// The Claude Desktop gateway inside the running proxy, against loopback fakes
// speaking Anthropic Messages and OpenAI chat completions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "claude_proxy/breaker.h"
#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "net/http_client.h"
#include "unit/claude_proxy/event_stream_check.h"
#include "unit/claude_proxy/fake_upstream.h"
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

constexpr const char* kToken = "lhd-0123456789";
const std::string kBearer = std::string("Bearer ") + kToken;

ScriptedReply reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

GatewayProfile profile(std::string base_url, std::string format = "anthropic") {
  GatewayProfile p;
  p.base_url = std::move(base_url);
  p.api_key = "sk-upstream-key";
  p.api_format = std::move(format);
  return p;
}

// The model each call asked its upstream for.
std::vector<std::string> models_sent(const FakeUpstream& up) {
  std::vector<std::string> out;
  for (const auto& c : up.calls()) {
    auto body = foundation::parse_json(c.body);
    out.push_back(body ? body->value("model", "") : "unparsable");
  }
  return out;
}

// Every case has a proxy of its own, on a port the system picks.
class GatewayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1);
    ASSERT_TRUE(proxy_.start());
    foundation::reset_data_dir_for_tests();
    foundation::reset_logging_for_tests();
    foundation::init_logging();
  }

  void install(GatewayProfile active, std::vector<GatewayProfile> failovers = {},
               std::string token = kToken) {
    auto built = build_gateway_runtime(std::move(active), std::move(token), std::move(failovers));
    ASSERT_TRUE(built.ok());
    proxy_.gateway().install(std::move(*built));
  }

  net::HttpResponse call(std::string method, std::string_view path, std::string body = {},
                         HttpHeaders headers = {{"Authorization", kBearer}}) {
    auto client = net::build_http_client(lumenhold::testing::kEventDeadline.count());
    EXPECT_TRUE(client);
    net::HttpRequest req;
    req.method = std::move(method);
    req.url = "http://127.0.0.1:" + std::to_string(proxy_.port()) + std::string(path);
    req.headers = std::move(headers);
    req.body = std::move(body);
    auto res = client->send(req);
    EXPECT_TRUE(res) << (res ? "" : res.error());
    return res ? std::move(*res) : net::HttpResponse{};
  }
  net::HttpResponse messages(std::string body) {
    return call("POST", "/claude-desktop/v1/messages", std::move(body));
  }
  static Json error_of(const net::HttpResponse& res) {
    auto j = foundation::parse_json(res.body);
    return j ? (*j)["error"] : Json();
  }
  std::string raw(const std::string& request_line, const std::string& host,
                  const std::string& authorization = kBearer) {
    return lumenhold::testing::answer_to_head(
        proxy_.port(), request_line + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " +
                           authorization + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  }

  lumenhold::testing::TempHome home_;
  ProxyServer proxy_;
};

TEST_F(GatewayServer, WithoutRuntimeEveryPathIsRefusedAsNotEnabled) {
  for (const char* path : {"/claude-desktop/v1/models", "/claude-desktop/anything"}) {
    auto res = call("GET", path, "", {});
    EXPECT_EQ(res.status, 503) << path;
    EXPECT_EQ(
        res.body,
        R"({"error":{"message":"Lumenhold 未启用 Claude Desktop Gateway 配置","type":"api_error"},"type":"error"})");
  }
}

TEST_F(GatewayServer, ChecksComeInOrderHostRuntimeTokenRoute) {
  const std::string own_host = "127.0.0.1:" + std::to_string(proxy_.port());
  EXPECT_EQ(raw("GET /claude-desktop/v1/models", "evil.example:80").rfind("HTTP/1.1 403", 0), 0u)
      << "foreign Host before the runtime";

  FakeUpstream up([](const UpstreamCall&) { return reply(200, R"({"type":"message","ok":1})"); });
  GatewayProfile p = profile(up.base_url());
  p.model_id = "m";
  install(p);
  EXPECT_EQ(raw("GET /claude-desktop/v1/models", "evil.example:80").rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(raw("GET /claude-desktop/v1/models", own_host).rfind("HTTP/1.1 200", 0), 0u);
  // Blanks around a header value are not part of it (HTTP strips them);
  // blanks inside are.
  EXPECT_EQ(raw("GET /claude-desktop/v1/models", own_host, kBearer + " ").rfind("HTTP/1.1 200", 0),
            0u);
  for (const std::string& wrong : {std::string("Bearer  ") + kToken, kBearer + " x"}) {
    const std::string answer = raw("GET /claude-desktop/v1/models", own_host, wrong);
    EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << wrong;
    EXPECT_NE(answer.find("Claude Desktop Gateway 鉴权失败"), std::string::npos) << answer;
  }

  constexpr const char* kAuthFailed = "Claude Desktop Gateway 鉴权失败";
  struct Case {
    const char* what;
    std::string method, path;
    HttpHeaders headers;
    long status;
    std::string message;  // empty for 200
  } cases[] = {
      {"lower-case header name",
       "GET",
       "/claude-desktop/v1/models",
       {{"authorization", kBearer}},
       200,
       ""},
      {"scheme in any letter case",
       "GET",
       "/claude-desktop/v1/models",
       {{"Authorization", std::string("bEARER ") + kToken}},
       200,
       ""},
      {"lower-case scheme",
       "GET",
       "/claude-desktop/v1/models",
       {{"Authorization", std::string("bearer ") + kToken}},
       200,
       ""},
      {"another scheme",
       "GET",
       "/claude-desktop/v1/models",
       {{"Authorization", std::string("Basic ") + kToken}},
       401,
       kAuthFailed},
      {"no credential", "GET", "/claude-desktop/v1/models", {}, 401, kAuthFailed},
      {"x-api-key is not it",
       "GET",
       "/claude-desktop/v1/models",
       {{"x-api-key", kToken}},
       401,
       kAuthFailed},
      {"token before route",
       "GET",
       "/claude-desktop/v1/nope",
       {{"Authorization", "Bearer x"}},
       401,
       kAuthFailed},
      {"unknown path",
       "GET",
       "/claude-desktop/v1/nope",
       {{"Authorization", kBearer}},
       404,
       "未知路径：/claude-desktop/v1/nope"},
      {"messages by GET",
       "GET",
       "/claude-desktop/v1/messages?x=1",
       {{"Authorization", kBearer}},
       404,
       "未知路径：/claude-desktop/v1/messages"},
      {"count_tokens",
       "POST",
       "/claude-desktop/v1/messages/count_tokens",
       {{"Authorization", kBearer}},
       404,
       "未知路径：/claude-desktop/v1/messages/count_tokens"},
      {"models by POST",
       "POST",
       "/claude-desktop/v1/models",
       {{"Authorization", kBearer}},
       404,
       "未知路径：/claude-desktop/v1/models"},
      {"trailing slash",
       "GET",
       "/claude-desktop/v1/models/",
       {{"Authorization", kBearer}},
       404,
       "未知路径：/claude-desktop/v1/models/"},
  };
  for (const auto& c : cases) {
    auto res = call(c.method, c.path, "{}", c.headers);
    EXPECT_EQ(res.status, c.status) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(error_of(res)["message"], c.message) << c.what;
    }
  }

  auto beta = call("POST", "/claude-desktop/v1/messages?beta=true", R"({"model":"my-model"})");
  EXPECT_EQ(beta.status, 200);
  EXPECT_EQ(beta.body, R"({"type":"message","ok":1})");
  for (const char* body : {R"({"model":"   "})", R"({"model":5})", "[1]", "{}"}) {
    auto res = messages(body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(error_of(res)["message"], "请求缺少 model") << body;
  }
  auto bad = messages("{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(error_of(bad).value("message", "").rfind("请求体不是有效 JSON：", 0), 0u);
  EXPECT_EQ(up.calls().size(), 1u);

  for (std::string token : {"", "PROXY_MANAGED"}) {
    install(p, {}, token);
    auto res = call("GET", "/claude-desktop/v1/models", "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(res.status, 401) << token;
    EXPECT_EQ(error_of(res)["message"], "Claude Desktop Gateway Token 未配置") << token;
    EXPECT_EQ(error_of(res)["type"], "authentication_error");
  }
}

TEST_F(GatewayServer, ModelListComesFromTheActiveProfile) {
  GatewayProfile p = profile("http://127.0.0.1:1");
  p.available_models = {" a ", "a", "", "b", std::string(257, 'x'), "c\x01"};
  GatewayProfile other = p;
  other.available_models = {"z"};
  install(p, {other});
  auto res = call("GET", "/claude-desktop/v1/models");
  EXPECT_EQ(res.status, 200);
  const std::string entry_a =
      R"({"capabilities":null,"created_at":"1970-01-01T00:00:00Z","display_name":"a","id":"a","max_input_tokens":null,"max_tokens":null,"type":"model"})";
  const std::string entry_b =
      R"({"capabilities":null,"created_at":"1970-01-01T00:00:00Z","display_name":"b","id":"b","max_input_tokens":null,"max_tokens":null,"type":"model"})";
  EXPECT_EQ(res.body, R"({"data":[)" + entry_a + "," + entry_b +
                          R"(],"first_id":"a","has_more":false,"last_id":"b"})");

  p.available_models = {"  "};
  p.model_id = "x";
  install(p);
  const Json list = Json::parse(call("GET", "/claude-desktop/v1/models").body);
  std::vector<std::string> ids;
  for (const auto& e : list["data"]) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-sonnet-4-6", "claude-opus-4-6",
                                           "claude-haiku-4-5-20251001"}));

  p.available_models = {};
  p.model_id = "";
  install(p);
  EXPECT_EQ(call("GET", "/claude-desktop/v1/models").body,
            R"({"data":[],"first_id":null,"has_more":false,"last_id":null})");
}

TEST_F(GatewayServer, RequestedModelIsMappedOntoEachCandidate) {
  FakeUpstream primary([](const UpstreamCall&) { return reply(503, "busy"); });
  FakeUpstream failover(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","ok":1})"); });
  GatewayProfile a = profile(primary.base_url());
  a.sonnet_model = "S1";
  GatewayProfile b = profile(failover.base_url());
  b.sonnet_model = "S2";
  install(a, {b});

  EXPECT_EQ(messages(R"({"model":"Claude-Sonnet-4-6-beta"})").status, 200);
  EXPECT_EQ(messages(R"({"model":"claude-sonnet-4-60"})").status, 200);
  EXPECT_EQ(models_sent(primary), (std::vector<std::string>{"S1", "claude-sonnet-4-60"}));
  EXPECT_EQ(models_sent(failover), (std::vector<std::string>{"S2", "S2"}));

  const std::string long_id(257, 'm');
  auto res = messages(R"({"model":")" + long_id + R"("})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(error_of(res)["message"], "无效的 Claude Desktop 模型 ID: " + long_id);
  EXPECT_EQ(error_of(res)["type"], "invalid_request_error");
  EXPECT_EQ(primary.calls().size(), 2u);
}

// The candidates a name was mapped onto are kept with the runtime they came
// from: asked again, the name goes where it went; after another install,
// where that runtime maps it.
TEST_F(GatewayServer, KeptCandidatesFollowTheInstalledRuntime) {
  FakeUpstream first(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","ok":1})"); });
  FakeUpstream second(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","ok":2})"); });
  GatewayProfile a = profile(first.base_url());
  a.sonnet_model = "S1";
  install(a);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(messages(R"({"model":"claude-sonnet-4-6"})").status, 200);
    EXPECT_EQ(messages(R"({"model":"my-model"})").status, 200);
  }
  GatewayProfile b = profile(second.base_url());
  b.sonnet_model = "S2";
  install(b);
  EXPECT_EQ(messages(R"({"model":"claude-sonnet-4-6"})").status, 200);
  EXPECT_EQ(messages(R"({"model":"my-model"})").status, 200);
  EXPECT_EQ(models_sent(first), (std::vector<std::string>{"S1", "my-model", "S1", "my-model"}));
  EXPECT_EQ(models_sent(second), (std::vector<std::string>{"S2", "my-model"}));
}

TEST(GatewayMapping, RolesHintsAndFallbacks) {
  GatewayProfile active = profile("http://a");
  active.sonnet_model = " S ";
  GatewayProfile roles = profile("http://r", "openai_chat");
  roles.haiku_model = "H";
  roles.opus_model = "O";
  GatewayProfile bare = profile("http://b");
  ClaudeDesktopGatewayRuntime r = *build_gateway_runtime(active, kToken, {roles, bare});

  struct Case {
    std::string requested;
    std::vector<std::string> models;  // or the error text
    bool error = false;
  } cases[] = {
      {"claude-sonnet-4-6", {"S", "O"}},  // roles' sonnet falls back to its first model field
      {" CLAUDE-OPUS-4-6-x ", {"S", "O"}},
      {"claude-haiku-4-5", {"claude-haiku-4-5", "H"}},  // not the family: a hint only
      {"my-model", {"my-model", "my-model", "my-model"}},
      {" my-model", {" my-model", " my-model", " my-model"}},  // sent as received
      {"a\tb", {"a\tb"}, true},
      {std::string(256, 'x'),
       {std::string(256, 'x'), std::string(256, 'x'), std::string(256, 'x')}},
  };
  for (const auto& c : cases) {
    auto mapped = map_gateway_model(c.requested, r);
    if (c.error) {
      ASSERT_FALSE(mapped.ok()) << c.requested;
      EXPECT_EQ(mapped.error(), "无效的 Claude Desktop 模型 ID: " + c.requested);
      continue;
    }
    ASSERT_TRUE(mapped.ok()) << c.requested << ": " << mapped.error();
    std::vector<std::string> got;
    for (const auto& t : *mapped) got.push_back(t.model);
    EXPECT_EQ(got, c.models) << c.requested;
    EXPECT_EQ((*mapped)[0].base_url, "http://a");
  }
  EXPECT_EQ((*map_gateway_model("my-model", r))[1].mode, UpstreamMode::kOpenAiChat);

  r.profile = bare;
  auto none = map_gateway_model("claude-haiku-4-5-20251001", r);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Claude Desktop 的 haiku 模型没有可用映射");
}

TEST_F(GatewayServer, OwnBreakersPassOverAFailingPrimaryAndReset) {
  std::uint64_t now_ms = 1'700'000'000'000;
  std::atomic<std::uint64_t> clock_ms{now_ms};
  foundation::ScopedClock clock([&] { return clock_ms.load(); });
  FakeUpstream primary([](const UpstreamCall&) { return reply(503, "overloaded"); });
  FakeUpstream failover(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","ok":1})"); });
  GatewayProfile a = profile(primary.base_url());
  a.model_id = "m";
  GatewayProfile b = profile(failover.base_url());
  b.model_id = "m";
  install(a, {b});

  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(messages(R"({"model":"m"})").body, R"({"type":"message","ok":1})");
  EXPECT_EQ(primary.calls().size(), 3u);
  clock_ms += 59'000;
  EXPECT_EQ(messages(R"({"model":"m"})").status, 200);
  EXPECT_EQ(primary.calls().size(), 3u) << "passed over within 59 s";
  EXPECT_EQ(failover.calls().size(), 4u);

  Json health = get_claude_desktop_gateway_health(proxy_);
  EXPECT_EQ(health["failoverCount"], 4);
  EXPECT_EQ(health["health"][0]["state"], "open");
  EXPECT_EQ(health["health"][0]["consecutiveFailures"], 3);
  EXPECT_EQ(health["health"][0]["lastError"], "上游返回 503：overloaded");
  EXPECT_EQ(health["health"][1]["totalRequests"], 4);

  clock_ms += 1'000;
  EXPECT_EQ(messages(R"({"model":"m"})").status, 200);
  EXPECT_EQ(primary.calls().size(), 4u) << "one trial at 60 s";
  EXPECT_EQ(messages(R"({"model":"m"})").status, 200);
  EXPECT_EQ(primary.calls().size(), 4u) << "the failed trial opened it again";
  EXPECT_FALSE(
      proxy_.upstreams().breakers().entry(breaker_key(gateway_target_for_profile(a))).has_value())
      << "the proxy's breakers are untouched";

  claude_desktop_gateway_reset_breaker(proxy_);
  health = get_claude_desktop_gateway_health(proxy_);
  EXPECT_EQ(health["failoverCount"], 0);
  EXPECT_EQ(health["health"][0]["state"], "closed");
  EXPECT_EQ(health["health"][0]["totalFailures"], 0);
  EXPECT_NE(lumenhold::testing::read_file(foundation::log_path())
                .find("[INFO] [claude-desktop-gateway] 熔断器与健康统计已手动重置"),
            std::string::npos);
  EXPECT_EQ(messages(R"({"model":"m"})").status, 200);
  EXPECT_EQ(primary.calls().size(), 5u) << "closed again after the reset";
}

TEST_F(GatewayServer, ASuccessStatusAroundNoReplyGoesToTheNextProfile) {
  const struct {
    const char* what;
    const char* format;
    bool stream;
    ScriptedReply reply;
  } cases[] = {
      {"an HTML page", "anthropic", false, reply(200, "<html><body>portal</body></html>")},
      {"an OpenAI error object", "anthropic", false, reply(200, R"({"error":{"message":"x"}})")},
      {"JSON to a stream", "anthropic", true, reply(200, R"({"type":"error"})")},
      {"a chat reply without choices", "openai_chat", false, reply(200, R"({"choices":null})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUpstream broken([&](const UpstreamCall&) { return c.reply; });
    FakeUpstream spare([](const UpstreamCall& call) {
      if (call.body.find("\"stream\":true") == std::string::npos)
        return reply(200, R"({"type":"message","from":"spare"})");
      ScriptedReply r;
      r.content_type = "text/event-stream";
      r.chunks = {"event: message_stop\ndata: {\"from\":\"spare\"}\n\n"};
      return r;
    });
    GatewayProfile a = profile(broken.base_url(), c.format);
    a.model_id = "m";
    GatewayProfile b = profile(spare.base_url());
    b.model_id = "m";
    install(a, {b});
    const auto res = messages(c.stream ? R"({"model":"m","stream":true})" : R"({"model":"m"})");
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("spare"), std::string::npos) << res.body;
    const Json health = get_claude_desktop_gateway_health(proxy_);
    EXPECT_EQ(health["health"][0]["totalFailures"], 1);
    EXPECT_EQ(health["health"][1]["totalFailures"], 0);
  }
}

TEST_F(GatewayServer, RejectionEndsTheWalkAndConnectionFailuresAreLoggedMasked) {
  FakeUpstream refusing([](const UpstreamCall&) { return reply(401, "nope"); });
  FakeUpstream spare(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","ok":1})"); });
  install(profile(refusing.base_url()), {profile(spare.base_url())});
  auto res = messages(R"({"model":"my-model"})");
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(error_of(res)["message"], "上游返回 401：nope");
  EXPECT_EQ(error_of(res)["type"], "api_error");
  EXPECT_TRUE(spare.calls().empty());
  EXPECT_EQ(get_claude_desktop_gateway_health(proxy_)["health"][0]["totalFailures"], 1);

  const std::string first = "http://alice:s3cret-pw@127.0.0.1:" +
                            std::to_string(lumenhold::testing::free_loopback_port());
  const std::string second =
      "http://bob:other-pw@127.0.0.1:" + std::to_string(lumenhold::testing::free_loopback_port());
  install(profile(first), {profile(second)});
  res = messages(R"({"model":"my-model"})");
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(error_of(res).value("message", "").rfind("上游连接失败：", 0), 0u) << res.body;

  const std::string log = lumenhold::testing::read_file(foundation::log_path());
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(log.find("other-pw"), std::string::npos);
  std::size_t warns = 0;
  for (std::size_t at = log.find("[WARN] [claude-desktop-gateway] 上游 http://***@127.0.0.1:");
       at != std::string::npos;
       at = log.find("[WARN] [claude-desktop-gateway] 上游 http://***@127.0.0.1:", at + 1))
    ++warns;
  EXPECT_EQ(warns, 2u) << log;
}

TEST_F(GatewayServer, StreamsEventByEventFromEitherUpstreamKind) {
  const std::vector<std::string> chat_chunks = {
      "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"role\":\"assistant\","
      "\"content\":\"he\"}}]}\n\n",
      "data: {\"id\":\"c1\",\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\n\n",
      "data: {\"id\":\"c1\",\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
      "data: [DONE]\n\n"};
  FakeUpstream chat([&](const UpstreamCall& call) {
    if (call.body.find("\"stream\":true") == std::string::npos)
      return reply(
          200,
          R"({"id":"c1","model":"gpt-x","choices":[{"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})");
    ScriptedReply r;
    r.content_type = "text/event-stream";
    r.chunks = chat_chunks;
    return r;
  });
  GatewayProfile p = profile(chat.base_url(), "openai_chat");
  p.model_id = "gpt-x";
  install(p);
  auto streamed = messages(R"({"model":"claude-sonnet-4-6","stream":true,"messages":[]})");
  EXPECT_EQ(streamed.header("content-type"), "text/event-stream; charset=utf-8");
  EXPECT_TRUE(testing::check_anthropic_event_stream(streamed.body)) << streamed.body;
  EXPECT_NE(streamed.body.find("\"text\":\"llo\""), std::string::npos);
  auto whole = messages(R"({"model":"claude-sonnet-4-6","messages":[]})");
  EXPECT_EQ(Json::parse(whole.body)["content"][0]["text"], "hello");
  EXPECT_EQ(chat.calls()[0].target, "/chat/completions");

  // The first event reaches Claude Desktop while the upstream still holds
  // the rest back.
  FakeUpstream slow([](const UpstreamCall&) {
    ScriptedReply r;
    r.content_type = "text/event-stream";
    r.chunks = {"event: message_start\ndata: {\"type\":\"message_start\"}\n\n"};
    r.then_silent = true;
    return r;
  });
  install(profile(slow.base_url()));
  const std::string body = R"({"model":"m","stream":true})";
  const std::string head = "POST /claude-desktop/v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(proxy_.port()) + "\r\nAuthorization: " + kBearer +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = lumenhold::testing::connect_loopback(proxy_.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string got;
  char buf[4096];
  while (got.find("message_start") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(slow.wait_for_abandoned(1, 10)) << "hanging up ends the upstream transfer";
}

TEST_F(GatewayServer, RequestsUnderWayOutliveARuntimeSwap) {
  FakeUpstream one(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","from":1})"); });
  FakeUpstream two(
      [](const UpstreamCall&) { return reply(200, R"({"type":"message","from":2})"); });
  install(profile(one.base_url()));
  std::atomic<int> ok{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto res = messages(R"({"model":"m"})");
        if (res.status == 200 && (res.body == R"({"type":"message","from":1})" ||
                                  res.body == R"({"type":"message","from":2})"))
          ++ok;
      }
    });
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      install(profile(i % 2 ? one.base_url() : two.base_url()));
      std::this_thread::yield();
    }
  });
  for (auto& c : clients) c.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(ok.load(), 100);
}

}  // namespace
}  // namespace lumenhold::claude_proxy
