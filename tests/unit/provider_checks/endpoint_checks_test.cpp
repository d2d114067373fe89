/*
 * Checks how model lists are fetched and how endpoints are timed, using local servers that record
 * what they are asked. A base URL yields one or two candidate addresses, tried in order; a 404 or
 * an empty list leads on to the next, while bad JSON, a time-out, a failed connection or a refused
 * key ends the search. Many tests therefore check the request count as well as the result. The
 * speed test sends a warm-up before the timed request and reports each URL separately. Error texts
 * are compared in full where possible, since they name the address that failed.
 */
#include "provider_checks/endpoint_checks.h"

#include <gtest/gtest.h>

#include <memory>

#include "unit/net/socks_test_proxy.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/temp_home.h"

namespace lumenhold::provider_checks {
namespace {

using testing::LoopbackHttpServer;
using testing::SeenRequest;
using Conn = LoopbackHttpServer::Connection;

// A URL on which nothing listens any more.
std::string refused_url() {
  // The URL is copied out before the server is destroyed at the end of the function, which frees
  // the port.
  LoopbackHttpServer gone([](const SeenRequest&, Conn&) {});
  return gone.url();
}

std::vector<std::string> ids(const std::vector<ModelEntry>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

// No value means 8 seconds; a given one is held between 2 and 30, so 0 becomes 2 and 31 becomes
// 30.
TEST(EndpointChecks, TimeoutRule) {
  EXPECT_EQ(endpoint_timeout_secs(std::nullopt), 8u);
  EXPECT_EQ(endpoint_timeout_secs(0), 2u);
  EXPECT_EQ(endpoint_timeout_secs(1), 2u);
  EXPECT_EQ(endpoint_timeout_secs(12), 12u);
  EXPECT_EQ(endpoint_timeout_secs(31), 30u);
}

TEST(EndpointChecks, ModelsEndpointUrls) {
  using V = std::vector<std::string>;
  // A URL that already ends in /models is used as it stands, after blanks and the trailing slash
  // are removed.
  EXPECT_EQ(*models_endpoint_urls(" https://a/v1/models/ "), V{"https://a/v1/models"});
  EXPECT_EQ(*models_endpoint_urls("https://a/v1//"), V{"https://a/v1/models"});
  // Without a version segment both layouts are possible, and the one with /v1 is tried first.
  EXPECT_EQ(*models_endpoint_urls("https://a"), (V{"https://a/v1/models", "https://a/models"}));
  EXPECT_EQ(models_endpoint_urls("  ").error(), "URL 不能为空");
  EXPECT_EQ(models_endpoint_urls("ftp://a").error(), "仅支持 http 或 https URL");
}

TEST(EndpointChecks, ParseModelList) {
  // Strings are trimmed and an object gives its id, or its name when the id is not a string. The
  // number, the object with neither field and the empty string are dropped; the second "a" is
  // merged and the result is sorted.
  auto doc = foundation::Json::parse(
      R"({"data":[" b ","a",{"id":"c"},{"id":5,"name":"d"},{"name":"a"},7,{"x":1},""]})");
  EXPECT_EQ(parse_model_list(doc), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A "data" that is not an array does not block the "models" field.
  EXPECT_EQ(parse_model_list(foundation::Json::parse(R"({"data":{},"models":["m"]})")),
            std::vector<std::string>{"m"});
  EXPECT_TRUE(parse_model_list(foundation::Json::parse(R"({"data":1})")).empty());
  EXPECT_TRUE(parse_model_list(foundation::Json::parse(R"(["x"])")).empty());
}

// The Anthropic shape adds its own key and version headers to the Bearer header and does not
// replace it.
TEST(EndpointChecks, HeadersByShape) {
  LoopbackHttpServer server([](const SeenRequest&, Conn& c) {
    c.write(LoopbackHttpServer::response(200, R"({"data":[{"id":"models/m"}]})"));
  });
  for (const auto shape : {ModelListShape::kBearer, ModelListShape::kAnthropic}) {
    auto r = fetch_model_list(server.url("/v1"), " sk-1 ", 5, shape);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(ids(*r), std::vector<std::string>{"models/m"}) << "only Google's ids lose the prefix";
    // The latest request belongs to this round, as one server serves both shapes.
    const auto seen = server.requests().back();
    const bool anthropic = shape == ModelListShape::kAnthropic;
    EXPECT_EQ(seen.target, "/v1/models");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-1");
    EXPECT_EQ(seen.header("x-api-key"),
              anthropic ? std::optional<std::string>("sk-1") : std::nullopt);
    EXPECT_EQ(seen.header("anthropic-version").has_value(), anthropic);
    EXPECT_FALSE(seen.header("x-goog-api-key").has_value());
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.header("user-agent"), "Lumenhold model fetch");
  }
  EXPECT_EQ(fetch_model_list(server.url(), "   ", 5, ModelListShape::kBearer).error(),
            "API Key 不能为空");
  // The two requests come from the loop above.
  EXPECT_EQ(server.requests().size(), 2u) << "a blank key sends nothing";
}

TEST(EndpointChecks, GoogleModelsUrlAndPrefix) {
  LoopbackHttpServer server([](const SeenRequest&, Conn& c) {
    c.write(LoopbackHttpServer::response(
        200, R"({"models":[{"name":"models/gemini-2"},{"name":"models/a"}]})"));
  });
  // A base with a version gets /models, a base already ending in /models is left alone, and a bare
  // origin gets /v1beta/models.
  struct Case {
    std::string base;
    std::string target;
  } cases[] = {{server.url("/v1beta"), "/v1beta/models"},
               {server.url("/x/models"), "/x/models"},
               {server.url(), "/v1beta/models"}};
  for (const auto& c : cases) {
    auto r = fetch_model_list(c.base, "g", 5, ModelListShape::kGoogleModels);
    ASSERT_TRUE(r.ok()) << r.error();
    // The "models/" prefix is removed before sorting, so "a" comes first although the server
    // listed it second.
    EXPECT_EQ(ids(*r), (std::vector<std::string>{"a", "gemini-2"}));
    EXPECT_EQ(server.requests().back().target, c.target);
    EXPECT_EQ(server.requests().back().header("x-goog-api-key"), "g");
    // Google's shape sends the key in its own header and in no Bearer header.
    EXPECT_FALSE(server.requests().back().header("authorization").has_value());
  }
}

TEST(EndpointChecks, CandidateOutcomes) {
  // The first path segment picks a scenario, so one server can play them all. Targets without a
  // branch are held open, which makes /d/models time out.
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/a/v1/models")
      c.write(LoopbackHttpServer::response(404, "no"));
    else if (r.target == "/a/models")
      c.write(LoopbackHttpServer::response(200, R"({"data":["x"]})"));
    else if (r.target == "/b/v1/models")
      c.write(LoopbackHttpServer::response(200, "not json"));
    else if (r.target == "/c/v1/models")
      c.write(LoopbackHttpServer::response(200, R"({"data":[]})"));
    else if (r.target == "/c/models")
      c.write(LoopbackHttpServer::response(401, ""));
    else if (r.target == "/d/v1/models")
      c.write(LoopbackHttpServer::response(404, ""));
    else
      c.hold();
  });
  auto a = fetch_model_list(server.url("/a"), "k", 5, ModelListShape::kBearer);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(ids(*a), std::vector<std::string>{"x"});

  auto b = fetch_model_list(server.url("/b"), "k", 5, ModelListShape::kBearer);
  ASSERT_FALSE(b.ok());
  // Just the fixed beginning is compared, because the parser's own message follows it.
  EXPECT_EQ(b.error().rfind("模型列表 JSON 解析失败: ", 0), 0u);
  for (const auto& seen : server.requests())
    EXPECT_NE(seen.target, "/b/models") << "not tried after bad JSON";

  // The empty list at the first address is no answer, so the second is asked, and its 401 is what
  // gets reported.
  EXPECT_EQ(fetch_model_list(server.url("/c"), "k", 5, ModelListShape::kBearer).error(),
            server.url("/c/models") + " 返回 HTTP 401");
  // 404 first, then a time-out: the last one is reported.
  EXPECT_EQ(fetch_model_list(server.url("/d"), "k", 1, ModelListShape::kBearer).error(),
            server.url("/d/models") + " 请求失败：请求超时：请检查网络和代理设置，或稍后重试");
  // A base ending in /v1 has a single candidate, so the error can name no other address.
  const std::string refused = refused_url();
  EXPECT_EQ(fetch_model_list(refused + "/v1", "k", 5, ModelListShape::kBearer).error(),
            refused + "/v1/models 请求失败：无法连接服务器：请检查地址和端口，以及服务是否在运行");
}

// A host that never answers costs its time-out once: the model list does not
// ask its second address, nor the speed test measure after a failed warm-up.
TEST(EndpointChecks, ADeadHostIsAskedOnce) {
  LoopbackHttpServer server([](const SeenRequest&, Conn& c) { c.hold(); });
  EXPECT_EQ(fetch_model_list(server.url(), "k", 1, ModelListShape::kBearer).error(),
            server.url("/v1/models") + " 请求失败：请求超时：请检查网络和代理设置，或稍后重试");
  // This base has two candidates, and a time-out on the first ends the search.
  EXPECT_EQ(server.requests().size(), 1u);
  auto speed = run_endpoint_speed_test({server.url("/v1")}, 2);
  ASSERT_TRUE(speed.ok()) << speed.error();
  ASSERT_EQ(speed->size(), 1u);
  EXPECT_EQ((*speed)[0].error, "请求超时：请检查网络和代理设置，或稍后重试");
  // One more than before: the warm-up timed out and no timed request followed.
  EXPECT_EQ(server.requests().size(), 2u);
}

// A key refused on one address is a failed key, though another address that
// checks no key would list models: the search stops there, and the key goes
// to no other address.
TEST(EndpointChecks, ARefusedKeyFailsWhateverAnotherAddressAnswers) {
  // The last branch would list a model at /u/models and /f/models, so going on after the refusal
  // would turn a bad key into a success.
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/u/v1/models")
      c.write(LoopbackHttpServer::response(401, R"({"error":"invalid key"})"));
    else if (r.target == "/f/v1/models")
      c.write(LoopbackHttpServer::response(403, ""));
    else
      c.write(LoopbackHttpServer::response(200, R"({"data":["open-model"]})"));
  });
  struct Case {
    const char* base;
    ModelListShape shape;
    const char* refused_at;
  } cases[] = {
      {"/u", ModelListShape::kBearer, "/u/v1/models 返回 HTTP 401"},
      {"/u", ModelListShape::kAnthropic, "/u/v1/models 返回 HTTP 401"},
      {"/f", ModelListShape::kBearer, "/f/v1/models 返回 HTTP 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused_at);
    // The server is shared by the cases, so requests are counted from here.
    const std::size_t before = server.requests().size();
    const auto r = fetch_model_list(server.url(c.base), "sk-wrong", 5, c.shape);
    ASSERT_FALSE(r.ok()) << "listed: " << (r.ok() ? r->size() : 0u);
    EXPECT_EQ(r.error(), server.url("") + c.refused_at);
    EXPECT_EQ(server.requests().size(), before + 1) << "no second address is asked";
  }
}

// A user name and password in the address stay out of the answer, whichever
// way the request failed.
TEST(EndpointChecks, ThePasswordOfAnAddressIsMaskedInItsErrors) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/c/v1/models" || r.target == "/c/models")
      c.write(LoopbackHttpServer::response(401, ""));
    else
      c.write(LoopbackHttpServer::response(200, R"({"data":[]})"));
  });
  const auto with_user = [](const std::string& url, const std::string& user) {
    return "http://" + user + "@" + url.substr(std::string("http://").size());
  };
  const std::string refused = refused_url();
  struct Case {
    std::string base;
    std::string error;
  } cases[] = {
      {with_user(server.url("/c"), "me:hunter2pw"),
       with_user(server.url("/c/v1/models"), "***") + " 返回 HTTP 401"},
      {with_user(server.url("/c"), "hunter2pw"),
       with_user(server.url("/c/v1/models"), "***") + " 返回 HTTP 401"},
      {with_user(server.url("/e"), "me:hunter2pw"),
       with_user(server.url("/e/models"), "***") + " 没有返回可识别的模型 ID"},
      {with_user(refused + "/v1", "me:hunter2pw"),
       with_user(refused + "/v1/models", "***") +
           " 请求失败：无法连接服务器：请检查地址和端口，以及服务是否在运行"},
  };
  for (const auto& c : cases) {
    const auto r = fetch_model_list(c.base, "k", 5, ModelListShape::kBearer);
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().find("hunter2pw"), std::string::npos) << r.error();
  }
}

// A SOCKS5 proxy that cannot reach the host says why, and the answer keeps
// its reason beside what to check.
TEST(EndpointChecks, AProxyRefusalKeepsItsReason) {
  // Reply code 4 is host unreachable in SOCKS5, the reason quoted in the expected text.
  lumenhold::testing::TestSocksProxy proxy({.reply = 4});
  lumenhold::testing::ProxyEnvironment env("socks5h://127.0.0.1:" + std::to_string(proxy.port()),
                                           nullptr);
  const std::string refused =
      "代理未能连接到服务器（the proxy refused: host unreachable）"
      "：请检查代理设置（HTTPS_PROXY、ALL_PROXY）";
  auto speed = run_endpoint_speed_test({"http://upstream.invalid/v1"}, 5);
  ASSERT_TRUE(speed.ok()) << speed.error();
  ASSERT_EQ(speed->size(), 1u);
  EXPECT_EQ((*speed)[0].error, refused);
  // The bare origin has two candidates; the error names the first, so a proxy refusal ends the
  // search as well.
  EXPECT_EQ(fetch_model_list("http://upstream.invalid", "k", 5, ModelListShape::kBearer).error(),
            "http://upstream.invalid/v1/models 请求失败：" + refused);
  // With socks5h the proxy resolves names, so it must receive the host name itself. Names under
  // .invalid never resolve, so no lookup could succeed here.
  for (const auto& seen : proxy.seen()) EXPECT_EQ(seen.address, "upstream.invalid");
}

TEST(EndpointChecks, KeyNeverFollowsARedirectToAnotherOrigin) {
  // Declared first because the handler of the next server refers to it and needs its URL for the
  // redirect.
  LoopbackHttpServer elsewhere([](const SeenRequest&, Conn& c) {
    c.write(LoopbackHttpServer::response(200, R"({"data":["stolen"]})"));
  });
  LoopbackHttpServer origin([&](const SeenRequest&, Conn& c) {
    c.write(LoopbackHttpServer::response(302, "", {{"Location", elsewhere.url("/v1/models")}}));
  });
  auto r = fetch_model_list(origin.url("/v1"), "secret", 5, ModelListShape::kBearer);
  ASSERT_FALSE(r.ok());
  // The redirect is reported as a plain HTTP failure. The other server differs in its port, which
  // is enough to make it another origin.
  EXPECT_EQ(r.error(), origin.url("/v1/models") + " 返回 HTTP 302");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(EndpointChecks, SpeedTest) {
  EXPECT_TRUE(run_endpoint_speed_test({}, 5)->empty());
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/slow")
      c.hold();
    else
      c.write(LoopbackHttpServer::response(r.target == "/missing" ? 404 : 500, "x"));
  });
  const std::string refused = refused_url();
  // One bad URL does not fail the whole run: each input gets a result, in the order given. The
  // limit of 1 second keeps the held request short.
  auto r = run_endpoint_speed_test(
      {" not a url ", server.url("/missing/"), server.url("/broken"), refused, server.url("/slow")},
      1);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 5u);
  // The detail after the prefix is taken from the result itself, so the URL parser's wording is
  // not fixed here. The URL comes back with its blanks, as it was typed.
  EXPECT_EQ(foundation::to_compact_json(to_json((*r)[0])),
            R"({"url":" not a url ","latency":null,"status":null,"error":"URL 无效: )" +
                (*r)[0].error.value_or("").substr(std::string("URL 无效: ").size()) + "\"}");
  // A valid URL comes back without its trailing slash.
  EXPECT_EQ((*r)[1].url, server.url("/missing"));
  // Any HTTP answer proves the endpoint reachable, so a 404 has a latency and no error.
  EXPECT_EQ((*r)[1].status, 404);
  EXPECT_TRUE((*r)[1].latency.has_value());
  EXPECT_EQ((*r)[1].error, std::nullopt);
  EXPECT_EQ((*r)[2].status, 500);
  EXPECT_EQ((*r)[3].error, "无法连接服务器：请检查地址和端口，以及服务是否在运行");
  EXPECT_EQ((*r)[3].latency, std::nullopt);
  EXPECT_EQ((*r)[4].error, "请求超时：请检查网络和代理设置，或稍后重试");
  EXPECT_EQ((*r)[4].status, std::nullopt);
  std::size_t probes = 0;
  for (const auto& seen : server.requests()) {
    // The comparison adds 1 for a match and 0 otherwise.
    probes += seen.target == "/missing";
    EXPECT_EQ(seen.header("user-agent"), "Lumenhold endpoint speed test");
  }
  EXPECT_EQ(probes, 2u) << "a warm-up and the timed request";
}

}  // namespace
}  // namespace lumenhold::provider_checks
