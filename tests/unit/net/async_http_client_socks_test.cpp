// The upstream client through the environment's SOCKS5 proxy: what the proxy
// is offered and told (methods, login, the target as a name or an address),
// the request through the tunnel in origin form, TLS verified end to end,
// the proxy's refusals in libcurl's words, no_proxy, the connect time-out
// over the exchange, and the blocking client on top.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/async_http_client.h"
#include "net/http_client.h"
#include "unit/net/async_answer.h"
#include "unit/net/socks_test_proxy.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/temp_home.h"
#include "unit/support/test_ca.h"

namespace lumenhold::net::socks_test {
namespace {

using lumenhold::testing::LoopbackHttpServer;
using lumenhold::testing::ProxyEnvironment;
using lumenhold::testing::SocksBehaviour;
using lumenhold::testing::TestSocksProxy;

Answer get_once(const std::string& url, std::uint64_t connect_timeout_secs = 60) {
  AsyncHttpClientOptions options;
  options.connect_timeout_secs = connect_timeout_secs;
  return send_once({"GET", url, {{"x-api-key", "sk-socks-test-key"}}, "", false}, options);
}

LoopbackHttpServer::Handler answer_with(std::string text) {
  return [text](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(LoopbackHttpServer::response(200, text));
  };
}

constexpr int kAnAddress = -1;  // address type 1 or 4, a loopback address

TEST(AsyncHttpClientSocksTest, SocksProxiesTable) {
  lumenhold::testing::TempHome home;
  lumenhold::testing::ScopedTestCa ca(home.root() / "ca");
  LoopbackHttpServer plain(answer_with("plain upstream"));
  LoopbackHttpServer secure(answer_with("secure upstream"), ca.files().server);
  const unsigned plain_port = plain.port();
  const unsigned secure_port = secure.port();
  const std::string at_plain = ":" + std::to_string(plain_port);
  const std::string at_secure = ":" + std::to_string(secure_port);
  const std::string offered_both = std::string{0, 2};
  const std::string offered_none = std::string{0};
  const struct {
    const char* what;
    std::string proxy;  // PORT for the proxy's own port
    const char* no_proxy;
    std::string url;
    SocksBehaviour behaviour;
    std::string methods;  // offered; empty: the proxy saw no connection
    std::optional<std::pair<std::string, std::string>> login;
    int address_type;  // of the CONNECT (kAnAddress: 1 or 4); 0: none came
    std::string address;
    std::string body;   // of the answer
    std::string error;  // the whole text; empty: answered
  } cases[] = {
      {"socks5h, no login, http: the name goes to the proxy, the request in origin form",
       "socks5h://127.0.0.1:PORT",
       nullptr,
       "http://upstream.invalid" + at_plain + "/x?y=1",
       {.tunnel_to = plain_port},
       offered_none,
       std::nullopt,
       3,
       "upstream.invalid",
       "plain upstream",
       ""},
      {"socks5, no login, http: the client resolves the name",
       "socks5://127.0.0.1:PORT",
       nullptr,
       "http://localhost" + at_plain + "/x?y=1",
       {.tunnel_to = plain_port},
       offered_none,
       std::nullopt,
       kAnAddress,
       "",
       "plain upstream",
       ""},
      {"socks5h with a login, https: verified through the tunnel",
       "socks5h://user:p%40ss@127.0.0.1:PORT",
       nullptr,
       "https://localhost" + at_secure + "/x?y=1",
       {.method = 2, .user = "user", .password = "p@ss", .tunnel_to = secure_port},
       offered_both,
       std::pair<std::string, std::string>("user", "p@ss"),
       3,
       "localhost",
       "secure upstream",
       ""},
      {"socks5 with a login, https by address",
       "socks5://user:p%40ss@127.0.0.1:PORT",
       nullptr,
       "https://127.0.0.1" + at_secure + "/x?y=1",
       {.method = 2, .user = "user", .password = "p@ss", .tunnel_to = secure_port},
       offered_both,
       std::pair<std::string, std::string>("user", "p@ss"),
       1,
       "127.0.0.1",
       "secure upstream",
       ""},
      {"socks5 offering a login, taking none",
       "socks5://user:p%40ss@127.0.0.1:PORT",
       nullptr,
       "http://127.0.0.1" + at_plain + "/x?y=1",
       {.tunnel_to = plain_port},
       offered_both,
       std::nullopt,
       1,
       "127.0.0.1",
       "plain upstream",
       ""},
      {"the login refused",
       "socks5h://user:s3cr%40t@127.0.0.1:PORT",
       nullptr,
       "https://localhost" + at_secure + "/x",
       {.method = 2, .user = "user", .password = "p@ss", .tunnel_to = secure_port},
       offered_both,
       std::pair<std::string, std::string>("user", "s3cr@t"),
       0,
       "",
       "",
       "User was rejected by the SOCKS5 server (1 1)."},
      {"a login the URL holds none for",
       "socks5h://127.0.0.1:PORT",
       nullptr,
       "http://upstream.invalid" + at_plain + "/x",
       {.method = 2, .user = "user", .password = "p@ss", .tunnel_to = plain_port},
       offered_none,
       std::nullopt,
       0,
       "",
       "",
       "No authentication method was acceptable. (It is quite likely that the SOCKS5 server "
       "wanted a username/password, since none was supplied to the server on this connection.)"},
      {"the proxy cannot reach the host",
       "socks5h://127.0.0.1:PORT",
       nullptr,
       "http://upstream.invalid" + at_plain + "/x",
       {.reply = 5, .tunnel_to = plain_port},
       offered_none,
       std::nullopt,
       3,
       "upstream.invalid",
       "",
       "Can't complete SOCKS5 connection to upstream.invalid" + at_plain + ". (5)"},
      {"the proxy hangs up",
       "socks5h://127.0.0.1:PORT",
       nullptr,
       "https://localhost" + at_secure + "/x",
       {.hang_up = true, .tunnel_to = secure_port},
       offered_none,
       std::nullopt,
       0,
       "",
       "",
       "SOCKS5: connection to proxy closed"},
      {"no_proxy names the host",
       "socks5h://127.0.0.1:PORT",
       "127.0.0.1",
       "http://127.0.0.1" + at_plain + "/x?y=1",
       {.tunnel_to = plain_port},
       "",
       std::nullopt,
       0,
       "",
       "plain upstream",
       ""},
  };
  for (const auto& c : cases) {
    TestSocksProxy proxy(c.behaviour);
    std::string spelled = c.proxy;
    spelled.replace(spelled.find("PORT"), 4, std::to_string(proxy.port()));
    ProxyEnvironment env(spelled, c.no_proxy);
    const std::size_t plain_before = plain.requests().size();
    const std::size_t secure_before = secure.requests().size();
    const Answer a = get_once(c.url);
    const auto seen = proxy.seen();
    if (c.methods.empty()) {
      EXPECT_TRUE(seen.empty()) << c.what;
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.what << ": " << a.error;
      EXPECT_EQ(seen[0].methods, c.methods) << c.what;
      EXPECT_EQ(seen[0].login, c.login) << c.what;
      if (c.address_type == kAnAddress) {
        EXPECT_TRUE(seen[0].address_type == 1 || seen[0].address_type == 4) << c.what;
        EXPECT_TRUE(seen[0].address == "127.0.0.1" || seen[0].address == "::1")
            << c.what << ": " << seen[0].address;
      } else {
        EXPECT_EQ(seen[0].address_type, c.address_type) << c.what;
        EXPECT_EQ(seen[0].address, c.address) << c.what;
      }
      if (c.address_type != 0) {
        EXPECT_EQ(seen[0].port, c.url.starts_with("https") ? secure_port : plain_port) << c.what;
      }
    }
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(a.error.find("s3cr"), std::string::npos) << c.what;
    const auto plain_seen = plain.requests();
    const auto secure_seen = secure.requests();
    const std::size_t reached =
        plain_seen.size() - plain_before + secure_seen.size() - secure_before;
    if (!c.error.empty()) {
      // Nothing, the key least of all, went anywhere.
      EXPECT_EQ(reached, 0u) << c.what;
      continue;
    }
    EXPECT_EQ(a.status, 200) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    ASSERT_EQ(reached, 1u) << c.what;
    const auto& request = c.url.starts_with("https") ? secure_seen.back() : plain_seen.back();
    EXPECT_EQ(request.target, "/x?y=1") << c.what;
    const std::size_t host_at = c.url.find("//") + 2;
    EXPECT_EQ(request.header("Host"), c.url.substr(host_at, c.url.find('/', host_at) - host_at))
        << c.what;
    EXPECT_EQ(request.header("Proxy-Authorization"), std::nullopt) << c.what;
  }
}

// A refusal carries its kind beside its text: the proxy's reason as the
// detail of a refused CONNECT, the credentials' own kind for a rejected
// login, a hang-up a proxy failure without one.
TEST(AsyncHttpClientSocksTest, RefusalsCarryTheirKindAndReason) {
  LoopbackHttpServer plain(answer_with("plain upstream"));
  const std::string at_plain = ":" + std::to_string(plain.port());
  const struct {
    std::uint8_t reply;
    const char* words;
  } codes[] = {
      {1, "general SOCKS server failure"},
      {2, "connection not allowed by ruleset"},
      {3, "network unreachable"},
      {4, "host unreachable"},
      {5, "connection refused"},
      {6, "TTL expired"},
      {7, "command not supported"},
      {8, "address type not supported"},
      {90, "reply code 90"},
  };
  for (const auto& c : codes) {
    TestSocksProxy proxy({.reply = c.reply, .tunnel_to = plain.port()});
    ProxyEnvironment env("socks5h://127.0.0.1:" + std::to_string(proxy.port()), nullptr);
    const Answer a = get_once("http://upstream.invalid" + at_plain + "/x");
    EXPECT_EQ(a.error, "Can't complete SOCKS5 connection to upstream.invalid" + at_plain + ". (" +
                           std::to_string(c.reply) + ")");
    EXPECT_EQ(a.failure.kind, ErrorKind::kProxy) << c.words;
    EXPECT_EQ(a.failure.detail, std::string("the proxy refused: ") + c.words);
    EXPECT_EQ(describe_send_failure(a.failure),
              std::string("代理未能连接到服务器（the proxy refused: ") + c.words +
                  "）：请检查代理设置（HTTPS_PROXY、ALL_PROXY）");
  }
  {
    TestSocksProxy proxy({.method = 2, .user = "user", .password = "p@ss"});
    ProxyEnvironment env("socks5h://user:wrong@127.0.0.1:" + std::to_string(proxy.port()), nullptr);
    const Answer a = get_once("http://upstream.invalid" + at_plain + "/x");
    EXPECT_EQ(a.error, "User was rejected by the SOCKS5 server (1 1).");
    EXPECT_EQ(a.failure.kind, ErrorKind::kProxyLogin);
    EXPECT_EQ(describe_send_failure(a.failure), "代理拒绝了登录：请检查代理地址中的用户名和密码");
  }
  {
    TestSocksProxy proxy({.hang_up = true});
    ProxyEnvironment env("socks5h://127.0.0.1:" + std::to_string(proxy.port()), nullptr);
    const Answer a = get_once("http://upstream.invalid" + at_plain + "/x");
    EXPECT_EQ(a.error, "SOCKS5: connection to proxy closed");
    EXPECT_EQ(a.failure.kind, ErrorKind::kProxy);
    EXPECT_EQ(describe_send_failure(a.failure),
              "代理未能连接到服务器：请检查代理设置（HTTPS_PROXY、ALL_PROXY）");
  }
  EXPECT_TRUE(plain.requests().empty());
}

// A proxy that never answers the greeting: the connect time-out ends the
// transfer.
TEST(AsyncHttpClientSocksTest, ConnectTimeOutCoversTheExchange) {
  LoopbackHttpServer plain(answer_with("plain upstream"));
  TestSocksProxy proxy({.silent = true, .tunnel_to = plain.port()});
  ProxyEnvironment env("socks5h://127.0.0.1:" + std::to_string(proxy.port()), nullptr);
  const Answer a = get_once(plain.url("/x"), 1);
  EXPECT_TRUE(a.error.starts_with("Connection timed out after ")) << a.error;
  EXPECT_EQ(a.failure.kind, ErrorKind::kTimedOut);
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].methods, std::string{0});
  EXPECT_TRUE(plain.requests().empty());
}

TEST(AsyncHttpClientSocksTest, BlockingClientGoesThroughTheProxy) {
  LoopbackHttpServer plain(answer_with("plain upstream"));
  TestSocksProxy proxy({.tunnel_to = plain.port()});
  const std::string spelled = "socks5h://127.0.0.1:" + std::to_string(proxy.port());
  ProxyEnvironment env(spelled, nullptr);
  auto client = build_http_client(60);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->proxy(), spelled);
  const std::string url = "http://upstream.invalid:" + std::to_string(plain.port()) + "/v1";
  auto r = client->send({"GET", url, {}, "", false});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "plain upstream");
  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].address_type, 3);
  EXPECT_EQ(seen[0].address, "upstream.invalid");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].target, "/v1");
}

}  // namespace
}  // namespace lumenhold::net::socks_test
