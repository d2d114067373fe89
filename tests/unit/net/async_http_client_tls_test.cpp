// The upstream client's TLS and proxies: certificates verified for the host
// the URL names, against the CA the client trusts; the environment's proxy
// (absolute form for http://, a CONNECT tunnel for https://, Basic
// credentials from its URL, no_proxy), and the bound on handshakes at once
// with one host, which holds up no other.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "foundation/base64.h"
#include "net/async_http_client.h"
#include "net/internal/handshake_slots.h"
#include "unit/net/async_answer.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/test_ca.h"
#include "unit/support/waits.h"

namespace lumenhold::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using lumenhold::testing::LoopbackHttpServer;
using lumenhold::testing::ScopedEnv;

// One POST carrying a key, through a client started now (so it reads the
// environment as it is).
Answer post_once(const std::string& url) {
  return send_once({"POST", url, {{"x-api-key", "sk-tls-test-key"}}, "{}", false});
}

LoopbackHttpServer::Handler answer_with(std::string text) {
  return [text](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(LoopbackHttpServer::response(200, text));
  };
}

TEST(AsyncHttpClientTlsTest, CertificatesAreVerifiedTable) {
  lumenhold::testing::TempHome home;
  const auto good = lumenhold::testing::make_test_ca(home.root() / "good");
  const auto named =
      lumenhold::testing::make_test_ca(home.root() / "named", "DNS:upstream.example");
  const auto stranger = lumenhold::testing::make_test_ca(home.root() / "stranger");
  const struct {
    const char* what;
    const lumenhold::testing::TlsFiles& server;
    const std::string& ca_file;
    const char* host;
    const char* error;  // a part of it; empty: answered
  } cases[] = {
      {"trusted, by address", good.server, good.ca_file, "127.0.0.1", ""},
      {"trusted, by name", good.server, good.ca_file, "localhost", ""},
      {"another host's certificate, by address", named.server, named.ca_file, "127.0.0.1",
       "SSL certificate problem: IP address mismatch"},
      {"another host's certificate, by name", named.server, named.ca_file, "localhost",
       "SSL certificate problem: hostname mismatch"},
      {"signed by a CA the client does not trust", good.server, stranger.ca_file, "127.0.0.1",
       "SSL certificate problem"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer upstream(answer_with("secure"), c.server);
    ScopedEnv ca("LUMENHOLD_CA_FILE", c.ca_file.c_str());
    const Answer a =
        post_once(std::string("https://") + c.host + ":" + std::to_string(upstream.port()) + "/v1");
    if (*c.error == '\0') {
      EXPECT_EQ(a.error, "") << c.what;
      EXPECT_EQ(a.status, 200) << c.what;
      EXPECT_EQ(a.body, "secure") << c.what;
      EXPECT_EQ(upstream.requests().size(), 1u) << c.what;
      continue;
    }
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.what << ": " << a.error;
    // Nothing, the key least of all, went to a host that was not verified.
    EXPECT_TRUE(upstream.requests().empty()) << c.what;
  }
}

// A proxy on loopback: records each request head it reads; a CONNECT gets
// `connect_status`, and with 200 the tunnel to the host it names; any other
// request it answers itself.
class TestProxy {
 public:
  explicit TestProxy(int connect_status) : connect_status_(connect_status) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~TestProxy() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : threads_) t.join();
  }
  unsigned port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  std::shared_ptr<tcp::socket> keep(std::shared_ptr<tcp::socket> s) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(s);
    return s;
  }
  void accept_loop() {
    for (;;) {
      auto s = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*s, ec);
      if (ec || stopping_) return;
      keep(s);
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, s] { serve(s); });
    }
  }
  static void pipe(tcp::socket& from, tcp::socket& to) {
    char bytes[4096];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = from.read_some(asio::buffer(bytes), ec);
      if (ec) break;
      asio::write(to, asio::buffer(bytes, n), ec);
      if (ec) break;
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }
  void serve(std::shared_ptr<tcp::socket> s) {
    asio::streambuf in;
    boost::system::error_code ec;
    const std::size_t n = asio::read_until(*s, in, "\r\n\r\n", ec);
    if (ec) return;
    const std::string head(asio::buffers_begin(in.data()),
                           asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    if (!head.starts_with("CONNECT ")) {
      asio::write(*s, asio::buffer(LoopbackHttpServer::response(200, "via proxy")), ec);
      return;
    }
    if (connect_status_ != 200) {
      asio::write(*s, asio::buffer(LoopbackHttpServer::response(connect_status_, "no")), ec);
      return;
    }
    const std::string authority = head.substr(8, head.find(' ', 8) - 8);
    const unsigned port =
        static_cast<unsigned>(std::stoul(authority.substr(authority.rfind(':') + 1)));
    auto up = keep(std::make_shared<tcp::socket>(io_));
    up->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return;
    asio::write(*s, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    std::thread back([&] { pipe(*up, *s); });
    pipe(*s, *up);
    back.join();
  }

  const int connect_status_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread accepting_;
};

TEST(AsyncHttpClientProxyTest, EnvironmentProxiesTable) {
  lumenhold::testing::TempHome home;
  lumenhold::testing::ScopedTestCa ca(home.root() / "ca");
  LoopbackHttpServer plain(answer_with("plain upstream"));
  LoopbackHttpServer secure(answer_with("secure upstream"), ca.files().server);
  const std::string credentials =
      "Proxy-Authorization: Basic " + foundation::base64_encode("user:p@ss") + "\r\n";
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/x?y=1";
  const std::string secure_url = "https://127.0.0.1:" + std::to_string(secure.port()) + "/x";
  const struct {
    const char* what;
    std::string proxy;  // PORT for the proxy's own port
    const char* no_proxy;
    std::string url;
    int connect_status;
    std::string head;  // how the proxy's request begins; empty: it sees none
    bool with_credentials;
    std::string body;   // of the answer
    const char* error;  // a part of it; empty: answered
  } cases[] = {
      {"http:// in absolute form, with the proxy URL's credentials",
       "http://user:p%40ss@127.0.0.1:PORT", nullptr, plain_url, 200,
       "POST " + plain_url + " HTTP/1.1\r\n", true, "via proxy", ""},
      {"https:// through a CONNECT tunnel, verified end to end",
       "http://user:p%40ss@127.0.0.1:PORT", nullptr, secure_url, 200,
       "CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " HTTP/1.1\r\n", true,
       "secure upstream", ""},
      {"a proxy without credentials", "http://127.0.0.1:PORT", nullptr, plain_url, 200,
       "POST " + plain_url + " HTTP/1.1\r\n", false, "via proxy", ""},
      {"no_proxy names the host", "http://127.0.0.1:PORT", "example.org, 127.0.0.1", plain_url, 200,
       "", false, "plain upstream", ""},
      {"no_proxy holds its address range", "http://127.0.0.1:PORT", "127.0.0.0/8", secure_url, 200,
       "", false, "secure upstream", ""},
      {"a tunnel the proxy refuses", "http://127.0.0.1:PORT", nullptr, secure_url, 407,
       "CONNECT 127.0.0.1:", false, "", "Received HTTP code 407 from proxy after CONNECT"},
      {"a proxy of a scheme the client does not speak is passed over", "socks4://127.0.0.1:PORT",
       nullptr, plain_url, 200, "", false, "plain upstream", ""},
      {"an https:// proxy is passed over", "https://user:p%40ss@127.0.0.1:PORT", nullptr,
       secure_url, 200, "", false, "secure upstream", ""},
  };
  for (const auto& c : cases) {
    TestProxy proxy(c.connect_status);
    std::string spelled = c.proxy;
    spelled.replace(spelled.find("PORT"), 4, std::to_string(proxy.port()));
    ScopedEnv https_proxy("HTTPS_PROXY", spelled.c_str());
    ScopedEnv lower("https_proxy", nullptr);
    ScopedEnv http_proxy("HTTP_PROXY", nullptr);
    ScopedEnv http_lower("http_proxy", nullptr);
    ScopedEnv no_proxy("NO_PROXY", c.no_proxy);
    ScopedEnv no_lower("no_proxy", nullptr);
    const std::size_t secure_before = secure.requests().size();
    const Answer a = post_once(c.url);
    const auto heads = proxy.heads();
    if (c.head.empty()) {
      EXPECT_TRUE(heads.empty()) << c.what;
    } else {
      ASSERT_EQ(heads.size(), 1u) << c.what << ": " << a.error << a.body;
      EXPECT_TRUE(heads[0].starts_with(c.head)) << c.what << ": " << heads[0];
      EXPECT_EQ(heads[0].find(credentials) != std::string::npos, c.with_credentials)
          << c.what << ": " << heads[0];
    }
    if (*c.error == '\0') {
      EXPECT_EQ(a.error, "") << c.what;
      EXPECT_EQ(a.body, c.body) << c.what;
      continue;
    }
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.what << ": " << a.error;
    // The proxy's password is never in the text.
    EXPECT_EQ(a.error.find("p%40ss"), std::string::npos) << c.what;
    EXPECT_EQ(secure.requests().size(), secure_before) << c.what;
  }
}

// A burst of new https connections: no more than the bound greet the
// upstream at once; each of the others begins once one before it ended.
TEST(AsyncHttpClientTlsTest, HandshakesAtOnceAreBounded) {
  lumenhold::testing::TempHome home;
  lumenhold::testing::ScopedTestCa ca(home.root() / "ca");
  constexpr std::size_t kTransfers = kTlsHandshakesPerHost * 2 + 8;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<tcp::socket>> greeted;  // sent a ClientHello, not yet closed
  std::size_t most = 0;
  std::size_t greetings = 0;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> readers;
  std::thread accepting([&] {
    for (;;) {
      auto s = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*s, ec);
      if (ec || stopping) return;
      readers.emplace_back([&, s] {
        char byte;
        boost::system::error_code e;
        if (s->read_some(asio::buffer(&byte, 1), e) != 1) return;
        std::lock_guard lock(mutex);
        greeted.push_back(s);
        ++greetings;
        most = std::max(most, greeted.size());
        changed.notify_all();
      });
    }
  });
  AsyncHttpClientOptions options;
  options.loops = 1;
  auto client = AsyncHttpClient::start(options);
  ASSERT_TRUE(client.ok());
  const std::string url = "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::vector<std::shared_ptr<CollectingSink>> sinks;
  for (std::size_t i = 0; i < kTransfers; ++i) {
    sinks.push_back(std::make_shared<CollectingSink>());
    (*client)->send({"GET", url + "/" + std::to_string(i), {}, "", false}, std::chrono::seconds(60),
                    sinks.back());
  }
  // Each time the bound is reached (or every connection has greeted), one
  // handshake is ended by the upstream's close.
  for (std::size_t closed = 0; closed < kTransfers; ++closed) {
    std::shared_ptr<tcp::socket> s;
    {
      std::unique_lock lock(mutex);
      const std::size_t expected = std::min(kTlsHandshakesPerHost, kTransfers - closed);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return greeted.size() >= expected; }))
          << closed << " closed, " << greeted.size() << " greeted";
      s = greeted.front();
      greeted.erase(greeted.begin());
    }
    boost::system::error_code ignored;
    s->shutdown(tcp::socket::shutdown_both, ignored);
    s->close(ignored);
  }
  for (auto& sink : sinks) EXPECT_NE(sink->done.get_future().get(), "");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(most, kTlsHandshakesPerHost);
    EXPECT_EQ(greetings, kTransfers);
  }
  client->reset();
  stopping = true;
  {
    boost::system::error_code ignored;
    tcp::socket poke(io);
    poke.connect(acceptor.local_endpoint(), ignored);
  }
  accepting.join();
  for (auto& t : readers) t.join();
}

// A host that accepts connections and reads their ClientHello, and never
// answers one.
class StalledTlsHost {
 public:
  StalledTlsHost() {
    accepting_ = std::thread([this] {
      for (;;) {
        auto s = std::make_shared<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*s, ec);
        if (ec || stopping_) return;
        std::lock_guard lock(mutex_);
        sockets_.push_back(s);
        readers_.emplace_back([this, s] {
          char byte;
          boost::system::error_code e;
          if (s->read_some(asio::buffer(&byte, 1), e) != 1) return;
          std::lock_guard lock(mutex_);
          ++greeted_;
          changed_.notify_all();
        });
      }
    });
  }
  ~StalledTlsHost() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : readers_) t.join();
  }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Waits until `n` connections have sent their ClientHello.
  bool wait_greeted(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, lumenhold::testing::kEventDeadline,
                             [&] { return greeted_ >= n; });
  }
  std::size_t greeted() {
    std::lock_guard lock(mutex_);
    return greeted_;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t greeted_ = 0;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> readers_;
  std::thread accepting_;
};

// A host that never answers its handshakes holds only its own slots: a
// request to a healthy host on the same loop is answered while every one to
// the stalled host still waits.
TEST(AsyncHttpClientTlsTest, AStalledHostHoldsUpNoOther) {
  lumenhold::testing::TempHome home;
  lumenhold::testing::ScopedTestCa ca(home.root() / "ca");
  StalledTlsHost stalled;
  LoopbackHttpServer healthy(answer_with("healthy"), ca.files().server);
  AsyncHttpClientOptions options;
  options.loops = 1;
  // Far past the test: the stalled handshakes end only when the client goes.
  options.connect_timeout_secs = 3600;
  auto client = AsyncHttpClient::start(options);
  ASSERT_TRUE(client.ok());
  constexpr std::size_t kStalled = kTlsHandshakesPerHost * 2 + 8;
  std::vector<std::shared_ptr<CollectingSink>> sinks;
  std::vector<std::future<std::string>> stalled_done;
  for (std::size_t i = 0; i < kStalled; ++i) {
    sinks.push_back(std::make_shared<CollectingSink>());
    stalled_done.push_back(sinks.back()->done.get_future());
    (*client)->send({"GET", stalled.url() + "/v1/" + std::to_string(i), {}, "", false},
                    std::chrono::seconds(0), sinks.back());
  }
  // Every slot of the stalled host is held.
  ASSERT_TRUE(stalled.wait_greeted(kTlsHandshakesPerHost));
  auto sink = std::make_shared<CollectingSink>();
  auto done = sink->done.get_future();
  (*client)->send({"GET", healthy.url("/v1/models"), {}, "", false}, std::chrono::seconds(0), sink);
  ASSERT_EQ(done.wait_for(lumenhold::testing::kEventDeadline), std::future_status::ready);
  EXPECT_EQ(done.get(), "");
  EXPECT_EQ(sink->status, 200);
  EXPECT_EQ(sink->body, "healthy");
  for (auto& f : stalled_done)
    EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The stalled host's own wait their turn.
  EXPECT_EQ(stalled.greeted(), kTlsHandshakesPerHost);
  client->reset();
  for (auto& f : stalled_done) EXPECT_EQ(f.get(), "请求已取消");
}

TEST(HandshakeSlotsTest, EachHostHasSlotsOfItsOwn) {
  internal::HandshakeSlots slots(2);
  EXPECT_TRUE(slots.take("https://a:443", 1));
  EXPECT_TRUE(slots.take("https://a:443", 2));
  EXPECT_FALSE(slots.take("https://a:443", 3)) << "past a's slots: waits";
  EXPECT_FALSE(slots.take("https://a:443", 4));
  EXPECT_TRUE(slots.take("https://b:443", 5)) << "b does not wait behind a";
  EXPECT_TRUE(slots.take("https://a:8443", 6)) << "another port is another host";
  EXPECT_EQ(slots.next("https://a:443"), std::nullopt) << "no slot free";
  EXPECT_EQ(slots.held("https://a:443"), 2u);
  EXPECT_EQ(slots.waiting("https://a:443"), 2u);

  slots.give_back("https://a:443");
  EXPECT_EQ(slots.next("https://a:443"), 3u) << "the longest waiting first";
  EXPECT_TRUE(slots.take("https://a:443", 3));
  EXPECT_EQ(slots.next("https://a:443"), std::nullopt);
  slots.give_back("https://a:443");
  slots.give_back("https://a:443");
  EXPECT_EQ(slots.next("https://a:443"), 4u);
  EXPECT_EQ(slots.next("https://a:443"), std::nullopt) << "nobody else waits";
  EXPECT_EQ(slots.held("https://a:443"), 0u);

  slots.give_back("https://b:443");
  slots.give_back("https://b:443");  // one too many changes nothing
  EXPECT_EQ(slots.held("https://b:443"), 0u);
  EXPECT_TRUE(slots.take("https://b:443", 7));
  EXPECT_TRUE(slots.take("https://b:443", 8));
  EXPECT_FALSE(slots.take("https://b:443", 9));
}

}  // namespace
}  // namespace lumenhold::net
