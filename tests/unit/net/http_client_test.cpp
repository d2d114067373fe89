/*
 * Runs the blocking HTTP client and the loop-driven asynchronous one against in-process loopback
 * servers, and checks both what the caller gets back and what the server saw. Server handlers are
 * lambdas that script the answer to a request, often echoing the method, body or target so the
 * reply shows what was sent. Blocking tests read a returned result or a sink; asynchronous ones
 * hand over a shared sink and wait on a promise fulfilled in its on_done. Proxy variables are
 * state of the whole process, so the fixture clears them before a test and puts them back after,
 * and a test sets its own before it builds a client.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "net/async_http_client.h"

#include "unit/support/loopback_http_server.h"
#include "unit/support/temp_home.h"
#include "unit/support/test_ca.h"

namespace lumenhold::net {
namespace {

using testing::LoopbackHttpServer;
using testing::SeenRequest;
using Conn = LoopbackHttpServer::Connection;

// Both spellings are listed because environment names are case-sensitive here and the table below
// sets variables in either form. A name left out would let the developer's own setting reach the
// tests.
constexpr const char* kProxyVars[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                      "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

// gtest makes a fresh fixture for each test, so saved_ starts empty. TearDown also runs after a
// failed ASSERT, which leaves the test body early, so the environment is restored then too.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) {
      const char* cur = std::getenv(v);
      // The value is copied before unsetenv, since the pointer from getenv need not stay valid
      // once the environment changes. A variable set to an empty string is saved as "" and one
      // that was not set as nullopt, so TearDown can tell them apart.
      saved_.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    for (const auto& [n, v] : saved_) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
  }
  // The time-out is in seconds. Call this after the environment is arranged: the proxy tests set
  // their variables first and expect the client built next to show the choice.
  HttpClient client(std::uint64_t timeout = 10) {
    auto c = build_http_client(timeout);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  testing::TempHome home_;
  // Name and former value; nullopt means the variable was not set and has to be unset again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpClientTest, ProxyChoiceTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    // nullopt stands for no proxy at all, which the client reports as an empty string.
    std::optional<std::string> chosen;
  } cases[] = {
      {"none set", {}, std::nullopt},
      {"loopback port 9 passed over for the next",
       {{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"HTTP_PROXY", "http://proxy.corp:3128"}},
       "http://proxy.corp:3128"},
      {"localhost with a real port is a proxy",
       {{"https_proxy", "http://localhost:8080"}},
       "http://localhost:8080"},
      {"socks5 loopback without port passed over",
       {{"HTTPS_PROXY", "socks5://127.0.0.1"}},
       std::nullopt},
      {"http localhost without port means port 80",
       {{"HTTP_PROXY", "http://localhost"}},
       "http://localhost"},
      {"capitals compare in lower case", {{"HTTPS_PROXY", "HTTP://LOCALHOST:9"}}, std::nullopt},
      {"IPv6 loopback port 0",
       {{"HTTPS_PROXY", "http://[::1]:0"}, {"http_proxy", "http://p:1"}},
       "http://p:1"},
      {"trimmed before check and use",
       {{"HTTP_PROXY", "  http://p.example:8888  "}},
       "http://p.example:8888"},
      {"blank and unparsable skipped",
       {{"HTTPS_PROXY", "   "}, {"https_proxy", "not a url"}, {"HTTP_PROXY", "http://q:2"}},
       "http://q:2"},
      {"order HTTPS_PROXY first",
       {{"HTTP_PROXY", "http://b:2"}, {"HTTPS_PROXY", "http://a:1"}},
       "http://a:1"},
  };
  for (const auto& c : cases) {
    // Clears what the row before has set; otherwise its HTTPS_PROXY could win over the variable
    // this row is about.
    for (const char* v : kProxyVars) ::unsetenv(v);
    for (const auto& [n, v] : c.env) ::setenv(n, v, 1);
    EXPECT_EQ(proxy_from_environment(), c.chosen) << c.what;
    EXPECT_EQ(client().proxy(), c.chosen.value_or("")) << c.what;
  }
}

// The host ends in .invalid, a top-level name reserved never to resolve, so the 200 can come only
// through the proxy.
TEST_F(HttpClientTest, ChosenProxyCarriesHttpAndHttps) {
  // Plain http reaches a proxy as an ordinary request, https as a CONNECT that asks for a tunnel.
  // Refusing the tunnel with 403 is enough to see that https took the same proxy, without any TLS.
  LoopbackHttpServer proxy([](const SeenRequest& r, Conn& c) {
    if (r.method == "CONNECT")
      c.write(LoopbackHttpServer::response(403, ""));
    else
      c.write(LoopbackHttpServer::response(200, "via proxy"));
  });
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  // Built after both setenv calls, so HTTPS_PROXY is passed over and the local server named by
  // HTTP_PROXY is chosen.
  auto http = client();
  auto r = http.send({"GET", "http://upstream.invalid/v1/models", {}, "", false});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "via proxy");
  // A refused tunnel is an error of the send, not a response with status 403: the proxy's answer
  // does not come from the upstream.
  EXPECT_FALSE(http.send({"GET", "https://upstream.invalid/v1/models", {}, "", false}).ok());
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A proxy gets the whole URL as the target of a plain request, where an origin server would get
  // just the path.
  EXPECT_EQ(seen[0].target, "http://upstream.invalid/v1/models");
  EXPECT_EQ(seen[1].method, "CONNECT");
  // The URL names no port, so CONNECT carries the default one for https, 443.
  EXPECT_EQ(seen[1].target, "upstream.invalid:443");
}

TEST_F(HttpClientTest, UserAgentHeadersAndBody) {
  // Echoes method and body, so one reply proves that both arrived; the odd status 201 shows that
  // the status is passed on and not assumed to be 200.
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    c.write(LoopbackHttpServer::response(201, r.method + " " + r.body, {{"X-Reply", "yes"}}));
  });
  auto http = client();
  auto r = http.send(
      {"POST", server.url("/p"), {{"Content-Type", "application/json"}}, R"({"a":1})", false});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"(POST {"a":1})");
  // The server wrote X-Reply and the lookup uses lower case: header names compare without regard
  // to case.
  EXPECT_EQ(r->header("x-reply"), std::optional<std::string>("yes"));
  // A User-Agent given by the caller takes the place of the default one, as seen[1] shows below.
  auto own = http.send({"GET", server.url("/g"), {{"User-Agent", "custom/2"}}, "", false});
  ASSERT_TRUE(own.ok());
  const auto seen = server.requests();
  EXPECT_EQ(seen[0].header("user-agent"), std::optional<std::string>("Lumenhold/1.0"));
  EXPECT_EQ(seen[0].header("content-type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(seen[1].header("user-agent"), std::optional<std::string>("custom/2"));
}

// An origin includes the port, so two servers on the same loopback host are already different
// origins. Three things make a request stay at home here: an x-api-key header, an Authorization
// header, or the last field of the request set to true. The redirect then comes back as the
// answer, a 302 with an empty body, and not as an error.
TEST_F(HttpClientTest, KeyNeverFollowsARedirectToAnotherOrigin) {
  // Declared before origin, whose handler refers to it, so it is destroyed after that server.
  LoopbackHttpServer elsewhere(
      [](const SeenRequest&, Conn& c) { c.write(LoopbackHttpServer::response(200, "stolen")); });
  // /near answers 307 because that status keeps the POST, and /final reports the method and key it
  // got: "final POST sk-3" proves the key survived a redirect within the origin.
  LoopbackHttpServer origin([&](const SeenRequest& r, Conn& c) {
    if (r.target == "/away")
      c.write(LoopbackHttpServer::response(302, "", {{"Location", elsewhere.url("/grab")}}));
    else if (r.target == "/near")
      c.write(LoopbackHttpServer::response(307, "", {{"Location", "/final"}}));
    else
      c.write(LoopbackHttpServer::response(
          200, "final " + r.method + " " + r.header("x-api-key").value_or("-")));
  });
  auto http = client();

  struct Case {
    const char* what;
    HttpRequest req;
    long status;
    std::string body;
  } cases[] = {
      {"x-api-key stops at another port",
       {"GET", origin.url("/away"), {{"x-api-key", "sk-1"}}, "", false},
       302,
       ""},
      {"Authorization stops too",
       {"GET", origin.url("/away"), {{"Authorization", "Bearer sk-2"}}, "", false},
       302,
       ""},
      {"flagged request stops too", {"GET", origin.url("/away"), {}, "", true}, 302, ""},
      {"same origin is followed with the key",
       {"POST", origin.url("/near"), {{"x-api-key", "sk-3"}}, "{}", false},
       200,
       "final POST sk-3"},
  };
  for (const auto& c : cases) {
    auto r = http.send(c.req);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.body) << c.what;
  }
  // Has to come before the plain request below, which does reach this server. It also catches a
  // client that sent the key on but still reported the 302.
  EXPECT_TRUE(elsewhere.requests().empty());

  // The counterpart: with no key and no flag the same redirect is followed, so the 302 answers
  // above come from the key or the flag and not from a client that never leaves an origin.
  auto plain = http.send({"GET", origin.url("/away"), {}, "", false});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "stolen");
  // The response's url is the one that finally answered, not the one asked for.
  EXPECT_EQ(plain->url, elsewhere.url("/grab"));
}

TEST_F(HttpClientTest, RedirectFilterStopsRefusedTargets) {
  LoopbackHttpServer loop([](const SeenRequest& r, Conn& c) {
    if (r.target == "/file")
      c.write(LoopbackHttpServer::response(302, "", {{"Location", "file:///etc/passwd"}}));
    else if (r.target == "/near")
      c.write(LoopbackHttpServer::response(302, "", {{"Location", "/end"}}));
    else
      c.write(LoopbackHttpServer::response(200, "end"));
  });
  auto http = client();
  // rfind with position 0 is a prefix test. The filter sees the target already resolved: /near
  // redirects to the bare "/end", which would fail this test if it were passed on as it stands.
  http.set_redirect_filter([](const std::string& url) { return url.rfind("http://", 0) == 0; });
  auto refused = http.send({"GET", loop.url("/file"), {}, "", false});
  ASSERT_TRUE(refused.ok()) << refused.error();
  // A refused target is no error; the caller gets the redirect itself, with its status.
  EXPECT_EQ(refused->status, 302);
  auto followed = http.send({"GET", loop.url("/near"), {}, "", false});
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->body, "end");
}

TEST_F(HttpClientTest, TooManyRedirects) {
  // Any target is answered with another redirect, so only the client's own limit ends the chain.
  LoopbackHttpServer loop([](const SeenRequest&, Conn& c) {
    c.write(LoopbackHttpServer::response(302, "", {{"Location", "/again"}}));
  });
  auto r = client().send({"GET", loop.url("/"), {}, "", false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "too many redirects");
  // The first request plus ten redirects followed. The eleventh answer is a redirect too, and it
  // is there that the client gives up.
  EXPECT_EQ(loop.requests().size(), 11u);
}

// 303, and 301 or 302 after a POST, go on as a GET without the body; the
// others keep the method and the body.
TEST_F(HttpClientTest, RedirectsChangeTheMethodAsBrowsersDo) {
  // The wanted status is in the path: for "/to/308", substr(4) leaves "308". The casts to void
  // keep the lambda's return type void, as write gives back a value. A HEAD answer must have no
  // body, hence the empty string for it.
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target.rfind("/to/", 0) == 0)
      return (void)c.write(
          LoopbackHttpServer::response(std::stoi(r.target.substr(4)), "", {{"Location", "/end"}}));
    c.write(LoopbackHttpServer::response(200, r.method == "HEAD" ? "" : r.method + " " + r.body));
  });
  auto http = client();
  // POST with 302 arrives as a bodiless GET, while PUT with 302 stays a PUT with "data": the older
  // statuses rewrite a POST alone. 303 turns PUT into GET too, but leaves HEAD as it is.
  struct Case {
    const char* method;
    const char* body;  // sent
    int status;
    const char* arrived;  // the method the redirect's target saw
    const char* seen;     // the body it saw
  } cases[] = {
      {"POST", "data", 301, "GET", ""},      {"POST", "data", 302, "GET", ""},
      {"POST", "data", 303, "GET", ""},      {"POST", "data", 307, "POST", "data"},
      {"POST", "data", 308, "POST", "data"}, {"PUT", "data", 302, "PUT", "data"},
      {"PUT", "data", 303, "GET", ""},       {"HEAD", "", 303, "HEAD", ""},
      {"DELETE", "", 301, "DELETE", ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + std::to_string(c.status);
    // The server's record grows over the whole table, so each row counts from here: two more
    // requests, the redirect and its target. A third would mean a retry.
    const std::size_t before = server.requests().size();
    auto r =
        http.send({c.method, server.url("/to/" + std::to_string(c.status)), {}, c.body, false});
    ASSERT_TRUE(r.ok()) << what << ": " << r.error();
    EXPECT_EQ(r->status, 200) << what;
    EXPECT_EQ(r->url, server.url("/end")) << what;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2) << what;
    EXPECT_EQ(seen.back().target, "/end") << what;
    EXPECT_EQ(seen.back().method, c.arrived) << what;
    EXPECT_EQ(seen.back().body, c.seen) << what;
  }
}

// A relative Location is resolved against the URL that answered.
TEST_F(HttpClientTest, RelativeLocationsResolveAgainstTheAnsweringUrl) {
  // The test dictates the Location through a request header. The query in the compared target
  // matters: "?q=2" leads back to the same path, and without it the second request would be
  // redirected again.
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/a/b/go?first=1") {
      const std::string location = r.header("x-location").value_or("");
      return (void)c.write(LoopbackHttpServer::response(302, "", {{"Location", location}}));
    }
    c.write(LoopbackHttpServer::response(200, "at " + r.target));
  });
  const std::string authority = server.url("").substr(std::string("http:").size());
  // The base is /a/b/go?first=1, and a relative path replaces what follows its last slash. So
  // "c/./d/../e" becomes /a/b/c/./d/../e, where "." vanishes and ".." removes d, giving /a/b/c/e.
  // Surplus ".." steps stop at the root, and a lone query keeps the path but replaces the old
  // query.
  struct Case {
    std::string location;
    std::string arrived;  // the target the second request asked for
  } cases[] = {
      {"/root", "/root"},
      {"next", "/a/b/next"},
      {"./next?x=1", "/a/b/next?x=1"},
      {"../up", "/a/up"},
      {"../../../over/the/top", "/over/the/top"},
      {"c/./d/../e", "/a/b/c/e"},
      {"?q=2", "/a/b/go?q=2"},
      {authority + "/other", "/other"},
      {server.url("/absolute"), "/absolute"},
      {"  /trimmed  ", "/trimmed"},
  };
  auto http = client();
  for (const auto& c : cases) {
    auto r =
        http.send({"GET", server.url("/a/b/go?first=1"), {{"X-Location", c.location}}, "", false});
    ASSERT_TRUE(r.ok()) << c.location << ": " << r.error();
    EXPECT_EQ(r->status, 200) << c.location;
    EXPECT_EQ(r->body, "at " + c.arrived) << c.location;
    EXPECT_EQ(r->url, server.url(c.arrived)) << c.location;
  }
  // An empty one leads nowhere: the redirect is the answer.
  auto empty = http.send({"GET", server.url("/a/b/go?first=1"), {{"X-Location", ""}}, "", false});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->status, 302);
}

// Records a blocking transfer and can end it in two ways: by returning false from on_body, or by
// answering true from cancelled().
class Collect final : public ResponseSink {
 public:
  bool on_head(const HttpResponseHead& h) override {
    status = h.status;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    // With stop_after at 1 the first chunk makes the size 1, 1 < 1 is false, and the transfer is
    // stopped. 0 means no limit.
    return stop_after == 0 || chunks.size() < stop_after;
  }
  // A status other than 0 shows that the head has come in, so this cancels no earlier than that.
  bool cancelled() override { return cancel_when_head && status != 0; }
  long status = 0;
  std::vector<std::string> chunks;
  std::size_t stop_after = 0;
  bool cancel_when_head = false;
};

// Frames one piece for chunked transfer coding: size in hex, CRLF, data, CRLF. "data: one\n\n" has
// 11 bytes and so starts with "b". Never pass an empty piece: its size 0 is the mark that ends the
// body.
std::string chunk(std::string_view s) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", s.size());
  return std::string(size) + "\r\n" + std::string(s) + "\r\n";
}

TEST_F(HttpClientTest, StreamsToTheSinkAndTheSinkCanCancel) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    // Closed after: a kept connection the server then closes would fail the
    // next request before its answer, and that request is never sent again.
    c.write(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n");
    c.write(chunk("data: one\n\n"));
    if (r.target == "/hold") c.hold();  // an upstream that goes quiet
    c.write(chunk("data: two\n\n"));
    c.write("0\r\n\r\n");
  });
  auto http = client();
  Collect all;
  // With a sink, send returns just the head, once the body has gone through on_body.
  auto head = http.send({"GET", server.url("/all"), {}, "", false}, all);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->header("content-type"), std::optional<std::string>("text/event-stream"));
  // Joined before comparing, because the pieces a client hands on need not match the chunks the
  // server wrote.
  std::string joined;
  for (const auto& c : all.chunks) joined += c;
  EXPECT_EQ(joined, "data: one\n\ndata: two\n\n");

  Collect first;
  first.stop_after = 1;
  auto stopped = http.send({"GET", server.url("/hold"), {}, "", false}, first);
  ASSERT_FALSE(stopped.ok());
  // The text means "request cancelled". It is the same whether on_body refused a piece or
  // cancelled() said so.
  EXPECT_EQ(stopped.error(), "请求已取消");

  Collect idle;
  // This sink accepts whatever arrives, so the held stream can end only through cancelled().
  idle.cancel_when_head = true;
  auto idle_stop = http.send({"GET", server.url("/hold"), {}, "", false}, idle);
  ASSERT_FALSE(idle_stop.ok());
  EXPECT_EQ(idle_stop.error(), "请求已取消");
}

// cancelled() is asked while nothing arrives: a sink stops a stream that
// has gone quiet, whenever it decides to.
TEST_F(HttpClientTest, CancelledStopsAnIdleStream) {
  LoopbackHttpServer server([](const SeenRequest&, Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.write(chunk("data: one\n\n"));
    c.hold();
  });
  // Its methods run on the thread inside send while the test thread watches: the promise signals
  // that the piece is in, the atomic flag asks for the stop.
  class Quiet final : public ResponseSink {
   public:
    bool on_body(std::string_view piece) override {
      // The piece may come split; the whole of it is waited for.
      body.append(piece);
      // A promise may be set once; a second time throws. As body only grows, it equals this text
      // at one moment only.
      if (body == "data: one\n\n") got_piece.set_value();
      return true;
    }
    bool cancelled() override { return stop.load(); }
    std::string body;
    std::promise<void> got_piece;
    std::atomic<bool> stop{false};
  };
  Quiet sink;
  auto piece = sink.got_piece.get_future();
  // A client without a time-out: none of its own ends the wait.
  auto http = build_http_client(0);
  ASSERT_TRUE(http.ok());
  // send blocks until the transfer ends, so it needs a thread of its own for this one to set stop
  // meanwhile.
  auto sent = std::async(std::launch::async, [&] {
    return http->send({"GET", server.url("/s"), {}, "", false}, sink);
  });
  // Makes sure the stop comes after the data, when the server has gone quiet, so that no further
  // on_body call could notice it.
  piece.wait();
  sink.stop = true;
  auto head = sent.get();
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "请求已取消");
  // Read after sent.get(), which orders it behind the writes of the sending thread.
  EXPECT_EQ(sink.body, "data: one\n\n");
}

// A loopback client goes direct whatever the environment says, and bounds
// the whole request, the body included.
TEST_F(HttpClientTest, LoopbackClientIsDirectAndBoundsTheWholeRequest) {
  // Would answer "proxied" if a request came its way; the check at the end that it saw none covers
  // the stalled request as well.
  LoopbackHttpServer proxy(
      [](const SeenRequest&, Conn& c) { c.write(LoopbackHttpServer::response(200, "proxied")); });
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/stall") {
      // Promises 100 bytes and sends 7. The head and some body do arrive, so a limit on waiting
      // for the head alone would not end this.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      return c.hold();
    }
    c.write(LoopbackHttpServer::response(200, "direct"));
  });
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  auto http = build_loopback_http_client(std::chrono::seconds(2));
  ASSERT_TRUE(http.ok());
  EXPECT_EQ(http->proxy(), "");
  auto r = http->send({"GET", server.url("/"), {}, "", false});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "direct");
  auto stalled = http->send({"GET", server.url("/stall"), {}, "", false});
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), "operation timed out");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(HttpClientTest, TimeOutBoundsTheWaitForAnAnswer) {
  // Accepts the request and sends nothing, so the wait for the head is what runs out.
  LoopbackHttpServer silent([](const SeenRequest&, Conn& c) { c.hold(); });
  const auto start = std::chrono::steady_clock::now();
  auto r = client(1).send({"GET", silent.url("/"), {}, "", false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "operation timed out");
  // Its own 1 s, not some longer wait of the library's, however slow the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // The body gets its own time-out once the head is in.
  LoopbackHttpServer stalls([](const SeenRequest&, Conn& c) {
    // The head arrives at once; the 93 missing bytes never do.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    c.hold();
  });
  auto body = client(1).send({"GET", stalls.url("/"), {}, "", false});
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), "operation timed out");
}

TEST_F(HttpClientTest, ConnectionFailureIsAnError) {
  std::string url;
  {
    // Destroyed at the end of the block, which leaves a well-formed URL with a port where this
    // server no longer listens.
    LoopbackHttpServer gone([](const SeenRequest&, Conn&) {});
    url = gone.url("/");
  }
  auto r = client(5).send({"GET", url, {}, "", false});
  ASSERT_FALSE(r.ok());
  // The wording may differ by platform, so the test asks just for some text.
  EXPECT_FALSE(r.error().empty());
}

// What one transfer of the loop client delivered, once it is done.
class AsyncCollect final : public AsyncResponseSink {
 public:
  bool on_head(const HttpResponseHead& h) override {
    status = h.status;
    return true;
  }
  // Runs on the client's thread. The fields need no lock as long as the test reads them after
  // wait(), since the promise set in on_done orders the accesses.
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    ++pieces;
    return stop_after == 0 || pieces < stop_after;
  }
  // Returning true pauses the transfer until resume is called. It does so once at most, and not at
  // all unless hold_once is set. The thread copies resume, because the reference need not outlive
  // this call.
  bool hold(const std::function<void()>& resume) override {
    if (!hold_once || held) return false;
    held = true;
    // Resumed from a thread of its own, as a drained client would.
    std::thread([resume] { resume(); }).detach();
    return true;
  }
  void on_done(Status r) override { done.set_value(r ? std::string() : r.error()); }

  // The error text, empty when complete.
  std::string wait() { return done.get_future().get(); }

  long status = 0;
  std::string body;
  std::size_t pieces = 0;
  std::size_t stop_after = 0;
  bool hold_once = false;
  bool held = false;
  std::promise<std::string> done;
};

// Gives null when the start fails, after recording the failure.
std::unique_ptr<AsyncHttpClient> loop_client() {
  auto c = AsyncHttpClient::start({});
  EXPECT_TRUE(c.ok());
  return c ? std::move(*c) : nullptr;
}

// Unlike the blocking client, this one hands a redirect to the sink as the answer and leaves
// following it to the caller.
TEST_F(HttpClientTest, LoopClientDeliversWholeStreamedHeldAndRedirectAnswers) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/redirect")
      return (void)c.write(LoopbackHttpServer::response(307, "", {{"Location", "/whole"}}));
    if (r.target == "/whole") return (void)c.write(LoopbackHttpServer::response(200, r.body));
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    for (const char* piece : {"one ", "two ", "three"}) c.write(chunk(piece));
    c.write("0\r\n\r\n");
  });
  auto http = loop_client();
  struct Case {
    const char* what;
    std::string path;
    bool hold;
    long status;
    std::string body;
  } cases[] = {
      {"whole, the request body echoed", "/whole", false, 200, "sent body"},
      {"streamed", "/stream", false, 200, "one two three"},
      {"held at the first piece, then resumed", "/stream", true, 200, "one two three"},
      {"a redirect is the answer", "/redirect", false, 307, ""},
  };
  for (const auto& c : cases) {
    // Shared with the client, which calls it from its own thread. The transfer that send returns
    // is dropped here, and the request still runs to its end.
    auto sink = std::make_shared<AsyncCollect>();
    sink->hold_once = c.hold;
    http->send({"POST", server.url(c.path), {{"X-Test", "1"}}, "sent body", false},
               std::chrono::seconds(10), sink);
    EXPECT_EQ(sink->wait(), "") << c.what;
    EXPECT_EQ(sink->status, c.status) << c.what;
    EXPECT_EQ(sink->body, c.body) << c.what;
    // Shows that the pause really took place; the body alone would look the same if hold had never
    // been asked.
    EXPECT_EQ(sink->held, c.hold) << c.what;
  }
  // One request per row; following the redirect to /whole would have made five.
  EXPECT_EQ(server.requests().size(), 4u) << "the redirect was not followed";
  EXPECT_EQ(server.requests()[0].header("user-agent"), "Lumenhold/1.0");
}

// A sink's copy of a resume outlives its transfer: called late, it reaches
// no later transfer, not even one that takes over the ended one's room.
TEST_F(HttpClientTest, LoopClientStaleResumeReachesNoLaterTransfer) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/whole") return (void)c.write(LoopbackHttpServer::response(200, "w"));
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    for (const char* piece : {"one ", "two"}) c.write(chunk(piece));
    c.write("0\r\n\r\n");
  });
  // Holds at the first piece and keeps the resume it was handed.
  class Holder final : public AsyncResponseSink {
   public:
    // Locked, because body() is called from the test thread while the transfer is still open,
    // before done_ could order the accesses.
    bool on_body(std::string_view piece) override {
      std::lock_guard lock(mutex_);
      body_.append(piece);
      return true;
    }
    // resume_ is stored before held_ is set, so wait_held reads a finished value. Later calls find
    // it filled and return false, which lets the stream flow and keeps held_ from being set twice.
    bool hold(const std::function<void()>& resume) override {
      if (resume_) return false;
      resume_ = resume;
      held_.set_value();
      return true;
    }
    void on_done(Status r) override { done_.set_value(r ? std::string() : r.error()); }

    // Once held, the resume it keeps.
    std::function<void()> wait_held() {
      held_.get_future().wait();
      return resume_;
    }
    std::string body() {
      std::lock_guard lock(mutex_);
      return body_;
    }
    std::future<std::string> done() { return done_.get_future(); }

   private:
    std::mutex mutex_;
    std::string body_;
    std::function<void()> resume_;
    std::promise<void> held_;
    std::promise<std::string> done_;
  };
  auto http = loop_client();
  auto first = std::make_shared<Holder>();
  auto first_done = first->done();
  auto transfer =
      http->send({"GET", server.url("/stream"), {}, "", false}, std::chrono::seconds(10), first);
  // Copied while the first transfer is still alive and held; the cancel below then makes it stale.
  const std::function<void()> stale = first->wait_held();
  transfer->cancel();
  EXPECT_EQ(first_done.get(), "请求已取消");

  auto second = std::make_shared<Holder>();
  auto second_done = second->done();
  // Sent after the first has reported its end, so it can take the room that one left, the case
  // where a stale resume might hit the wrong transfer.
  http->send({"GET", server.url("/stream"), {}, "", false}, std::chrono::seconds(10), second);
  const std::function<void()> resume = second->wait_held();
  stale();
  // A transfer sent after the stale resume ends after it has run on the loop.
  auto after = std::make_shared<AsyncCollect>();
  http->send({"GET", server.url("/whole"), {}, "", false}, std::chrono::seconds(10), after);
  EXPECT_EQ(after->wait(), "");
  // Still empty although the transfer is held at its first piece: hold is asked before that piece
  // goes to on_body.
  EXPECT_EQ(second->body(), "") << "still held";
  // Waiting zero seconds just polls; timeout means that on_done has not been called.
  EXPECT_EQ(second_done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The second transfer's own resume still works, so it was waiting and not broken by the stale
  // call.
  resume();
  EXPECT_EQ(second_done.get(), "");
  EXPECT_EQ(second->body(), "one two");
}

// A request kept from a transfer of the loop is handed out empty, and what
// is written into it is all that goes out.
TEST_F(HttpClientTest, LoopClientReusableRequestCarriesNothingOfTheLast) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    c.write(LoopbackHttpServer::response(200, r.method + " " + r.body));
  });
  auto http = loop_client();
  // Called from the test's thread, where no loop has a finished request to hand back, so it has no
  // header slots either.
  EXPECT_TRUE(http->reusable_request().headers.empty()) << "off the loop: a new one";
  // Runs a callback from on_done, which puts the callback on the loop's thread, where a kept
  // request can be handed out.
  class Then final : public AsyncResponseSink {
   public:
    explicit Then(std::function<void()> next) : next_(std::move(next)) {}
    bool on_body(std::string_view) override { return true; }
    void on_done(Status) override { next_(); }

   private:
    std::function<void()> next_;
  };
  auto second = std::make_shared<AsyncCollect>();
  std::promise<HttpRequest> kept;
  http->send({"POST", server.url("/a"), {{"X-Test", "1"}, {"X-Other", "2"}}, "first body", false},
             std::chrono::seconds(10), std::make_shared<Then>([&] {
               // On the loop's thread, as the proxy asks for one.
               HttpRequest r = http->reusable_request();
               // A copy of the request as handed out, taken before the lines below fill it.
               kept.set_value(r);
               r.method = "PUT";
               r.url = server.url("/b");
               // It comes with two blank header slots from the request before. Cutting to one
               // keeps an empty second header out of what is sent.
               r.headers.resize(1);
               r.headers[0] = {"X-Test", "3"};
               r.body = "second";
               http->send(std::move(r), std::chrono::seconds(10), second);
             }));
  EXPECT_EQ(second->wait(), "");
  EXPECT_EQ(second->body, "PUT second");
  const HttpRequest emptied = kept.get_future().get();
  // Emptied means blank strings, not removed entries: the header list keeps its length of two,
  // which shows that this is the first request's storage.
  EXPECT_TRUE(emptied.method.empty() && emptied.url.empty() && emptied.body.empty());
  ASSERT_EQ(emptied.headers.size(), 2u);
  for (const auto& [name, value] : emptied.headers) EXPECT_TRUE(name.empty() && value.empty());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/b");
  EXPECT_EQ(seen[1].header("x-test"), "3");
  EXPECT_EQ(seen[1].header("x-other"), std::nullopt);
}

// A kept handle carries nothing of its last transfer into the next: method,
// body, headers and user agent are each transfer's own.
TEST_F(HttpClientTest, LoopClientTransfersOneAfterAnotherKeepToTheirOwnRequest) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    c.write(LoopbackHttpServer::response(200, r.method == "HEAD" ? "" : r.method + " " + r.body));
  });
  auto http = loop_client();
  // The order of the rows is part of the test, as each follows one that could leak into it: a GET
  // after a POST with body and header, a POST with no body after a HEAD, a default agent after an
  // own one.
  struct Case {
    HttpRequest request;
    std::string body;              // of the answer
    // nullopt demands that the header be absent, not merely empty.
    std::optional<std::string> x;  // the X-Test header the server saw
    std::string agent;
  } cases[] = {
      {{"POST", server.url("/a"), {{"X-Test", "1"}}, "first", false},
       "POST first",
       "1",
       "Lumenhold/1.0"},
      {{"GET", server.url("/a"), {}, "", false}, "GET ", std::nullopt, "Lumenhold/1.0"},
      {{"HEAD", server.url("/a"), {}, "", false}, "", std::nullopt, "Lumenhold/1.0"},
      {{"POST", server.url("/a"), {{"User-Agent", "own"}}, "", false},
       "POST ",
       std::nullopt,
       "own"},
      {{"DELETE", server.url("/a"), {}, "", false}, "DELETE ", std::nullopt, "Lumenhold/1.0"},
      {{"PUT", server.url("/a"), {{"X-Test", "2"}}, "put body", false},
       "PUT put body",
       "2",
       "Lumenhold/1.0"},
      {{"GET", server.url("/a"), {{"X-Test", "2"}}, "", false}, "GET ", "2", "Lumenhold/1.0"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<AsyncCollect>();
    // Passes a copy, since the row's request is compared with the server's record afterwards.
    http->send(c.request, std::chrono::seconds(10), sink);
    EXPECT_EQ(sink->wait(), "") << c.request.method;
    EXPECT_EQ(sink->body, c.body) << c.request.method;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  // Rows and requests can be paired by index because each transfer was waited for before the next
  // was sent.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].request.method) << i;
    EXPECT_EQ(seen[i].header("x-test"), cases[i].x) << i;
    EXPECT_EQ(seen[i].header("user-agent"), cases[i].agent) << i;
  }
}

// An https transfer is verified against LUMENHOLD_CA_FILE when that was set as
// the client started, else against the system bundle, which knows no test CA.
TEST_F(HttpClientTest, LoopClientVerifiesHttpsAgainstTheCaFileItStartedWith) {
  // Optional so that it can be ended halfway, between the two client starts.
  std::optional<testing::ScopedTestCa> ca(std::in_place, home_.root() / "ca");
  LoopbackHttpServer server(
      [](const SeenRequest& r, Conn& c) { c.write(LoopbackHttpServer::response(200, r.body)); },
      ca->files().server);
  // The order is the point: this client starts while the test CA is in force, the next after it is
  // gone. The trusting one is used after the reset and must still succeed, so the choice is fixed
  // at the start.
  auto trusting = loop_client();
  ca.reset();
  auto untrusting = loop_client();
  struct Case {
    const char* what;
    AsyncHttpClient* client;
    bool ok;
  } cases[] = {
      {"the test CA trusted", trusting.get(), true},
      {"the system bundle only", untrusting.get(), false},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<AsyncCollect>();
    c.client->send({"POST", server.url("/v1/x"), {}, "over tls", false}, std::chrono::seconds(10),
                   sink);
    const std::string error = sink->wait();
    EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
    EXPECT_EQ(sink->body, c.ok ? "over tls" : "") << c.what;
  }
  // Verification fails during the TLS handshake, before any HTTP is written, so the server records
  // the trusted request alone.
  EXPECT_EQ(server.requests().size(), 1u) << "the untrusted handshake sent no request";
}

TEST_F(HttpClientTest, LoopClientEndsTransfersThatTheSinkStopsCancelsOrThatGetNoHead) {
  LoopbackHttpServer server([](const SeenRequest& r, Conn& c) {
    if (r.target == "/silent") return c.hold();
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.write(chunk("data: one\n\n"));
    c.hold();  // an upstream that goes quiet
  });
  auto http = loop_client();

  auto stopped = std::make_shared<AsyncCollect>();
  // The server holds the stream open after one piece, so the end must come from the sink's
  // refusal.
  stopped->stop_after = 1;
  http->send({"GET", server.url("/stream"), {}, "", false}, std::chrono::seconds(10), stopped);
  EXPECT_EQ(stopped->wait(), "请求已取消");

  auto cancelled = std::make_shared<AsyncCollect>();
  auto transfer =
      http->send({"GET", server.url("/silent"), {}, "", false}, std::chrono::seconds(0), cancelled);
  // The head time-out of 0 sets no limit here: the expected end is the cancel, not the time-out
  // text.
  transfer->cancel();
  EXPECT_EQ(cancelled->wait(), "请求已取消");

  // The head time-out counts until the head; a body may then take its time.
  auto headless = std::make_shared<AsyncCollect>();
  http->send({"GET", server.url("/silent"), {}, "", false}, std::chrono::milliseconds(300),
             headless);
  // The limit was 300 ms; the message gives it in whole seconds, rounded up.
  EXPECT_EQ(headless->wait(), "no response head within 1 s");
  auto quiet_body = std::make_shared<AsyncCollect>();
  auto quiet = http->send({"GET", server.url("/stream"), {}, "", false},
                          std::chrono::milliseconds(300), quiet_body);
  // wait() blocks, so it runs on another thread and this one can check that the transfer is still
  // open.
  auto outcome = std::async(std::launch::async, [&] { return quiet_body->wait(); });
  // A full second is well past the 300 ms limit, so a time-out that went on counting after the
  // head would have ended the transfer by now.
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  quiet->cancel();
  EXPECT_EQ(outcome.get(), "请求已取消");
  EXPECT_EQ(quiet_body->body, "data: one\n\n");

  std::string gone_url;
  {
    LoopbackHttpServer gone([](const SeenRequest&, Conn&) {});
    gone_url = gone.url("/");
  }
  auto refused = std::make_shared<AsyncCollect>();
  http->send({"GET", gone_url, {}, "", false}, std::chrono::seconds(5), refused);
  EXPECT_FALSE(refused->wait().empty());

  // Destroying the client ends what still runs.
  auto left = std::make_shared<AsyncCollect>();
  http->send({"GET", server.url("/silent"), {}, "", false}, std::chrono::seconds(0), left);
  // Reset before the wait: the client has to call on_done for a running transfer as it goes, or
  // the wait below would never return.
  http.reset();
  EXPECT_EQ(left->wait(), "请求已取消");
}

// With no loop threads of its own, the engine runs transfers only on the
// loops attached to it: one started elsewhere fails at once.
TEST_F(HttpClientTest, LoopClientWithoutLoopsRunsOnlyOnAttachedOnes) {
  AsyncHttpClientOptions options;
  // No threads of the client's own, and this test attaches no loop, so nothing could run the
  // transfer.
  options.loops = 0;
  auto http = AsyncHttpClient::start(options);
  ASSERT_TRUE(http.ok()) << http.error();
  auto sink = std::make_shared<AsyncCollect>();
  (*http)->send({"GET", "http://127.0.0.1:9/", {}, "", false}, std::chrono::seconds(10), sink);
  // The failure arrives through on_done like that of any transfer, so a caller has one place to
  // handle errors.
  EXPECT_EQ(sink->wait(), "HTTP client error: no loop of the client runs on this thread");
}

}  // namespace
}  // namespace lumenhold::net
