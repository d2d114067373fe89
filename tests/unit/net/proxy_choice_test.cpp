// The proxy the outgoing client takes from the environment: the choice
// alone, on a table of values, and each scheme carried (http://, socks5://,
// socks5h://) or passed over for a direct connection (https://, socks4://,
// socks4a://, the loopback placeholders) by a client of each kind.
#include "net/internal/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "unit/net/socks_test_proxy.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::net::internal {
namespace {

using lumenhold::testing::LoopbackHttpServer;
using lumenhold::testing::ScopedEnv;
using lumenhold::testing::SocksBehaviour;
using lumenhold::testing::TestSocksProxy;
using Kind = ProxySetting::Kind;
using Env = std::map<std::string, std::string>;

ProxyChoice choose_from(const Env& env) {
  return choose_proxy([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ProxyChoiceTest, ChoiceTable) {
  struct Case {
    const char* what;
    Env env;
    std::string chosen;  // empty: none
    const char* variable;
    std::optional<Kind> kind;  // what carries the requests; none: direct
    std::string host;
    std::uint16_t port;
    std::string passed_over;
    std::string shown;
  } cases[] = {
      {"none set", {}, "", "", std::nullopt, "", 0, "", ""},
      {"a loopback port 9 is passed over for the next variable",
       {{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"HTTP_PROXY", "http://proxy.corp:3128"}},
       "http://proxy.corp:3128",
       "HTTP_PROXY",
       Kind::kHttp,
       "proxy.corp",
       3128,
       "",
       "http://proxy.corp:3128"},
      {"localhost with a real port is a working local proxy",
       {{"https_proxy", "http://localhost:8080"}},
       "http://localhost:8080",
       "https_proxy",
       Kind::kHttp,
       "localhost",
       8080,
       "",
       "http://localhost:8080"},
      {"socks5 of 127.0.0.1 without a port is passed over (no default port)",
       {{"HTTPS_PROXY", "socks5://127.0.0.1"}},
       "",
       "",
       std::nullopt,
       "",
       0,
       "",
       ""},
      // Chosen for its scheme's port 80; reached on a proxy's own 1080, as libcurl did.
      {"http of localhost without a port is chosen",
       {{"HTTP_PROXY", "http://localhost"}},
       "http://localhost",
       "HTTP_PROXY",
       Kind::kHttp,
       "localhost",
       1080,
       "",
       "http://localhost:80"},
      {"scheme and host in capitals with port 9 are passed over",
       {{"HTTPS_PROXY", "HTTP://LOCALHOST:9"}},
       "",
       "",
       std::nullopt,
       "",
       0,
       "",
       ""},
      {"the IPv6 loopback with port 0 is passed over",
       {{"HTTPS_PROXY", "http://[::1]:0"}, {"http_proxy", "http://p:1"}},
       "http://p:1",
       "http_proxy",
       Kind::kHttp,
       "p",
       1,
       "",
       "http://p:1"},
      {"spaces around are trimmed before the check and the use",
       {{"HTTP_PROXY", "  socks5h://p.example:1081  "}},
       "socks5h://p.example:1081",
       "HTTP_PROXY",
       Kind::kSocks5h,
       "p.example",
       1081,
       "",
       "socks5h://p.example:1081"},
      {"blank, not UTF-8 and unparsable values are left out",
       {{"HTTPS_PROXY", "   "},
        {"https_proxy", "http://caf\xe9:1"},
        {"HTTP_PROXY", "not a url"},
        {"http_proxy", "socks5://q:2"}},
       "socks5://q:2",
       "http_proxy",
       Kind::kSocks5,
       "q",
       2,
       "",
       "socks5://q:2"},
      {"HTTPS_PROXY comes first",
       {{"HTTP_PROXY", "http://b:2"}, {"HTTPS_PROXY", "http://a:1"}},
       "http://a:1",
       "HTTPS_PROXY",
       Kind::kHttp,
       "a",
       1,
       "",
       "http://a:1"},
      {"socks5h without a port: 1080",
       {{"HTTPS_PROXY", "socks5h://user:pw@proxy.corp"}},
       "socks5h://user:pw@proxy.corp",
       "HTTPS_PROXY",
       Kind::kSocks5h,
       "proxy.corp",
       1080,
       "",
       "socks5h://proxy.corp"},
      {"https:// is chosen and passed over: direct",
       {{"HTTPS_PROXY", "https://user:s3cret@proxy.corp:8443"}},
       "https://user:s3cret@proxy.corp:8443",
       "HTTPS_PROXY",
       std::nullopt,
       "",
       0,
       "Unsupported proxy scheme: https",
       "https://proxy.corp:8443"},
      {"socks4:// is passed over",
       {{"https_proxy", "socks4://127.0.0.1:1080"}},
       "socks4://127.0.0.1:1080",
       "https_proxy",
       std::nullopt,
       "",
       0,
       "Unsupported proxy scheme: socks4",
       "socks4://127.0.0.1:1080"},
      {"socks4a:// is passed over",
       {{"HTTP_PROXY", "socks4a://proxy.corp:1080"}},
       "socks4a://proxy.corp:1080",
       "HTTP_PROXY",
       std::nullopt,
       "",
       0,
       "Unsupported proxy scheme: socks4a",
       "socks4a://proxy.corp:1080"},
      {"a value passed over ends the search: no later variable is tried",
       {{"HTTPS_PROXY", "socks4://proxy.corp:1080"}, {"HTTP_PROXY", "http://b:2"}},
       "socks4://proxy.corp:1080",
       "HTTPS_PROXY",
       std::nullopt,
       "",
       0,
       "Unsupported proxy scheme: socks4",
       "socks4://proxy.corp:1080"},
  };
  for (const auto& c : cases) {
    const ProxyChoice choice = choose_from(c.env);
    EXPECT_EQ(choice.chosen, c.chosen) << c.what;
    EXPECT_EQ(choice.variable, c.variable) << c.what;
    EXPECT_EQ(choice.passed_over, c.passed_over) << c.what;
    EXPECT_EQ(choice.shown, c.shown) << c.what;
    EXPECT_EQ(choice.shown.find("s3cret"), std::string::npos) << c.what;
    EXPECT_EQ(choice.passed_over.find("s3cret"), std::string::npos) << c.what;
    ASSERT_EQ(choice.proxy.has_value(), c.kind.has_value()) << c.what;
    if (!c.kind) continue;
    EXPECT_EQ(choice.proxy->kind, *c.kind) << c.what;
    EXPECT_EQ(choice.proxy->host, c.host) << c.what;
    EXPECT_EQ(choice.proxy->port, c.port) << c.what;
  }
}

// The four variables, NO_PROXY and ALL_PROXY as a case sets them.
class ProxyVariables {
 public:
  explicit ProxyVariables(const Env& env)
      : https_("HTTPS_PROXY", value(env, "HTTPS_PROXY")),
        https_lower_("https_proxy", value(env, "https_proxy")),
        http_("HTTP_PROXY", value(env, "HTTP_PROXY")),
        http_lower_("http_proxy", value(env, "http_proxy")),
        all_("ALL_PROXY", nullptr),
        all_lower_("all_proxy", nullptr),
        no_("NO_PROXY", nullptr),
        no_lower_("no_proxy", nullptr) {}

 private:
  static const char* value(const Env& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  }
  ScopedEnv https_, https_lower_, http_, http_lower_, all_, all_lower_, no_, no_lower_;
};

std::string with_ports(std::string text, unsigned http, unsigned socks) {
  for (const auto& [mark, port] : {std::pair{"HTTP", http}, std::pair{"SOCKS", socks}}) {
    const std::string spelled = std::string("<") + mark + ">";
    for (std::size_t at; (at = text.find(spelled)) != std::string::npos;)
      text.replace(at, spelled.size(), std::to_string(port));
  }
  return text;
}

// Each scheme through a client built now: the proxy that carried the
// request, or none and the upstream reached directly; never a failure.
TEST(ProxyChoiceTest, EachSchemeIsCarriedOrPassedOverTable) {
  lumenhold::testing::TempHome home;
  LoopbackHttpServer upstream(
      [](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
        c.write(LoopbackHttpServer::response(200, "direct or tunnelled"));
      });
  LoopbackHttpServer http_proxy(
      [](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
        c.write(LoopbackHttpServer::response(200, "via the http proxy"));
      });
  TestSocksProxy socks({.tunnel_to = upstream.port()});
  enum class Via { kDirect, kHttpProxy, kSocks };
  const struct {
    const char* what;
    Env env;  // <HTTP> and <SOCKS> for the proxies' ports
    Via via;
    const char* proxy;  // HttpClient::proxy(), ports marked
  } cases[] = {
      {"http:// carries it",
       {{"HTTPS_PROXY", "http://127.0.0.1:<HTTP>"}},
       Via::kHttpProxy,
       "http://127.0.0.1:<HTTP>"},
      {"socks5:// carries it",
       {{"https_proxy", "socks5://127.0.0.1:<SOCKS>"}},
       Via::kSocks,
       "socks5://127.0.0.1:<SOCKS>"},
      {"socks5h:// carries it, trimmed",
       {{"HTTP_PROXY", " socks5h://127.0.0.1:<SOCKS> "}},
       Via::kSocks,
       "socks5h://127.0.0.1:<SOCKS>"},
      {"https:// is passed over", {{"HTTPS_PROXY", "https://127.0.0.1:<HTTP>"}}, Via::kDirect, ""},
      {"socks4:// is passed over",
       {{"HTTPS_PROXY", "socks4://127.0.0.1:<SOCKS>"}},
       Via::kDirect,
       ""},
      {"socks4a:// is passed over",
       {{"http_proxy", "socks4a://127.0.0.1:<SOCKS>"}},
       Via::kDirect,
       ""},
      {"a value passed over ends the search",
       {{"HTTPS_PROXY", "socks4://127.0.0.1:<SOCKS>"}, {"HTTP_PROXY", "http://127.0.0.1:<HTTP>"}},
       Via::kDirect,
       ""},
      {"loopback port 9 is passed over for the next",
       {{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"HTTP_PROXY", "http://127.0.0.1:<HTTP>"}},
       Via::kHttpProxy,
       "http://127.0.0.1:<HTTP>"},
      {"socks5 of 127.0.0.1 without a port is passed over",
       {{"HTTPS_PROXY", "socks5://127.0.0.1"}},
       Via::kDirect,
       ""},
      {"capitals with port 9 are passed over",
       {{"HTTPS_PROXY", "HTTP://LOCALHOST:9"}},
       Via::kDirect,
       ""},
      {"localhost with a real port carries it",
       {{"https_proxy", "http://localhost:<HTTP>"}},
       Via::kHttpProxy,
       "http://localhost:<HTTP>"},
  };
  const std::string url = upstream.url("/v1/models");
  for (const auto& c : cases) {
    Env env;
    for (const auto& [name, value] : c.env)
      env[name] = with_ports(value, http_proxy.port(), socks.port());
    ProxyVariables variables(env);
    const std::size_t direct_before = upstream.requests().size();
    const std::size_t http_before = http_proxy.requests().size();
    const std::size_t socks_before = socks.seen().size();
    auto client = build_http_client(60);
    ASSERT_TRUE(client.ok()) << c.what;
    EXPECT_EQ(client->proxy(), with_ports(c.proxy, http_proxy.port(), socks.port())) << c.what;
    auto r = client->send({"GET", url, {}, "", false});
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r->status, 200) << c.what;
    EXPECT_EQ(r->body, c.via == Via::kHttpProxy ? "via the http proxy" : "direct or tunnelled")
        << c.what;
    EXPECT_EQ(http_proxy.requests().size() - http_before, c.via == Via::kHttpProxy ? 1u : 0u)
        << c.what;
    EXPECT_EQ(socks.seen().size() - socks_before, c.via == Via::kSocks ? 1u : 0u) << c.what;
    EXPECT_EQ(upstream.requests().size() - direct_before, c.via == Via::kHttpProxy ? 0u : 1u)
        << c.what;
    if (c.via == Via::kHttpProxy) {
      EXPECT_EQ(http_proxy.requests().back().target, url) << c.what;
    }
  }
}

// The value passed over is named once in the log, not for each client built,
// and without its user info.
TEST(ProxyChoiceTest, AValuePassedOverIsNamedOnce) {
  lumenhold::testing::TempHome home;
  lumenhold::testing::ScopedLog log;
  LoopbackHttpServer upstream(
      [](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
        c.write(LoopbackHttpServer::response(200, "direct"));
      });
  // A port no other case names, so no earlier line of the same words stands.
  const std::string port = std::to_string(upstream.port());
  ProxyVariables variables({{"HTTPS_PROXY", "socks4://user:s3cret@127.0.0.1:" + port}});
  for (int i = 0; i < 3; ++i) {
    auto client = build_http_client(60);
    ASSERT_TRUE(client.ok());
    auto r = client->send({"GET", upstream.url("/x"), {}, "", false});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "direct");
  }
  const std::string text = log.text();
  const std::string line = "[WARN] [http] 代理 HTTPS_PROXY（socks4://127.0.0.1:" + port +
                           "）无法使用（Unsupported proxy scheme: socks4），已改为直接连接";
  const std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + line.size()), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumenhold::net::internal
