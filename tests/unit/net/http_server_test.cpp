// The server core on loopback, driven by raw sockets.
#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/async_http_client.h"
#include "unit/support/framing_cases.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/server_pressure.h"
#include "unit/support/waits.h"

namespace lumenhold::net {
namespace {

using testing::answer_to_head;

std::string get(std::uint16_t port, std::string_view path = "/", std::string extra = {}) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n" + extra + "\r\n";
}

// Answers "ok" unless the path is "/hold", whose exchanges it keeps unanswered
// and counts when told their caller is gone.
class Served {
 public:
  explicit Served(HttpServerOptions options = {}) {
    options.name = "test";
    options.handle = [this](ExchangePtr ex) {
      if (ex->head().path() == "/hold") {
        ex->on_gone([this] { ++gone_; });
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(ex));
        return;
      }
      ex->respond(HttpAnswer{200, {{"Content-Type", "text/plain"}}, "ok " + ex->body()});
    };
    auto started = HttpServer::start(std::move(options));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) server_ = std::move(*started);
  }

  std::uint16_t port() const { return server_->port(); }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  int gone() const { return gone_.load(); }
  void answer_held() {
    std::lock_guard lock(mutex_);
    for (auto& ex : held_) ex->respond(HttpAnswer{200, {}, "late"});
    held_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<ExchangePtr> held_;
  std::atomic<int> gone_{0};
  std::unique_ptr<HttpServer> server_;
};

void connect_socket(int fd, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect_socket(fd, port);
  return fd;
}

// Closes `fd` with a reset instead of an orderly end.
void reset_connection(int fd) {
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

// One request answered on a connection of its own: once it is, the server's
// thread has also run what came before it on other connections.
void round_trip(std::uint16_t port) {
  EXPECT_EQ(answer_to_head(port, get(port, "/", "Connection: close\r\n")).rfind("HTTP/1.1 200", 0),
            0u);
}

TEST(HttpServerTest, SilentSlowAndIdleConnectionsAreClosed) {
  HttpServerOptions options;
  options.head_timeout = std::chrono::milliseconds(200);
  options.idle_timeout = std::chrono::milliseconds(300);
  Served s(options);
  struct Case {
    const char* what;
    std::string sent;
    std::string received;
  } cases[] = {
      {"nothing sent", "", ""},
      {"half a head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
      {"keep-alive after an answer", get(s.port()),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect_to(s.port());
    ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()));
    EXPECT_EQ(testing::read_until_closed(fd), c.received);
    ::close(fd);
  }
}

TEST(HttpServerTest, AmbiguousFramingIsRefusedAndNoBodyIsReadAsARequest) {
  Served s;
  testing::check_request_framing(
      {s.port(), "POST", "/x", "127.0.0.1:" + std::to_string(s.port()), "", 200});
}

TEST(HttpServerTest, BodiesOverTheLimitAreRefusedBeforeOrWhileReading) {
  HttpServerOptions options;
  options.body_limit = 1000;
  Served s(options);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string status_line;
  } cases[] = {
      {"length over the limit, no body sent",
       "POST /x HTTP/1.1\r\n" + host + "Content-Length: 104857600\r\n\r\n", "HTTP/1.1 413 "},
      {"expecting 100-continue: refused instead",
       "POST /x HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"chunked past the limit",
       "POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n800\r\n" +
           std::string(0x800, 'a') + "\r\n",
       "HTTP/1.1 413 "},
      {"within the limit",
       "POST /x HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 "},
      {"head too large", "GET / HTTP/1.1\r\n" + host + "X: " + std::string(70000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = answer_to_head(s.port(), c.request, std::chrono::seconds(2));
    EXPECT_EQ(got.rfind(c.status_line, 0), 0u) << got;
  }
}

// A body and an answer larger than a socket takes at once: read in many
// pieces, written in more than one go.
TEST(HttpServerTest, LargeBodiesAndAnswersGoThroughWhole) {
  Served s;
  std::string body(8 << 20, 'b');
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>('a' + i % 26);
  const std::string request =
      "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = connect_to(s.port());
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const std::string got = testing::read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(body.size() + 3) + "\r\nConnection: close\r\n\r\nok " + body);
}

TEST(HttpServerTest, PastTheCapIdleConnectionsMakeRoomAndBusyOnesRefuse) {
  HttpServerOptions options;
  options.max_connections = 2;
  Served s(options);
  {
    testing::IdleConnections idle(s.port(), 2);
    EXPECT_EQ(answer_to_head(s.port(), get(s.port(), "/", "Connection: close\r\n")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: "
              "close\r\n\r\nok ");
  }
  ASSERT_TRUE(testing::eventually([&] {
    // Both idle ones are gone; two held requests fill the cap.
    return answer_to_head(s.port(), get(s.port(), "/", "Connection: close\r\n"))
               .rfind("HTTP/1.1 200", 0) == 0;
  }));
  const int a = connect_to(s.port());
  const int b = connect_to(s.port());
  for (int fd : {a, b}) {
    const std::string req = get(s.port(), "/hold");
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(testing::eventually([&] { return s.held() == 2; }));
  const std::string refused = answer_to_head(s.port(), get(s.port()));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("Too Many Connections"), std::string::npos);
  s.answer_held();
  ::close(a);
  ::close(b);
}

// Whether the server has closed `fd` (what it sent before is dropped).
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    if (n < 0) return false;
  }
}

TEST(HttpServerTest, EndlessUploadsAreBoundedTogetherAndGiveWayToNewCallers) {
  HttpServerOptions options;
  options.body_limit = 1 << 20;
  options.bodies_limit = 256 << 10;
  options.max_connections = 8;
  Served s(options);
  const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string piece = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";  // 64 KiB
  // Eight uploads that never end fill the cap, and twice the room for bodies.
  std::vector<int> uploads;
  for (int i = 0; i < 8; ++i) {
    const int fd = connect_to(s.port());
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    uploads.push_back(fd);
  }
  auto open_uploads = [&] {
    return std::count_if(uploads.begin(), uploads.end(),
                         [](int fd) { return !closed_by_server(fd); });
  };
  // At most the room's worth stays: 256 KiB of 64 KiB uploads.
  EXPECT_TRUE(testing::eventually([&] { return open_uploads() <= 4; })) << open_uploads();
  // A newcomer at the cap is still served, its body included.
  const std::string small = "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                            "\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc";
  const std::string got = answer_to_head(s.port(), small, std::chrono::seconds(5));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got;
  EXPECT_NE(got.find("ok abc"), std::string::npos) << got;
  for (int fd : uploads) ::close(fd);
}

TEST(HttpServerTest, ABodyHasOneDeadlineForItsWholeUpload) {
  HttpServerOptions options;
  options.body_timeout = std::chrono::milliseconds(300);
  options.idle_timeout = std::chrono::seconds(30);
  Served s(options);
  const int fd = connect_to(s.port());
  const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                           "\r\nContent-Length: 1000\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // A byte every 50 ms keeps the upload moving, and it is still cut off,
  // long before the 1000 bytes are through.
  const auto give_up = std::chrono::steady_clock::now() + testing::kEventDeadline;
  bool closed = false;
  int sent = 0;
  while (!closed && sent < 999 && std::chrono::steady_clock::now() < give_up) {
    sent += ::send(fd, "a", 1, MSG_NOSIGNAL) == 1 ? 1 : 0;
    pollfd p{fd, POLLIN, 0};
    closed = ::poll(&p, 1, 50) > 0 && closed_by_server(fd);
  }
  EXPECT_TRUE(closed) << sent << " bytes sent";
  ::close(fd);
}

// While an answer is pending the server notices a caller that hangs up, and
// a request sent before the answer is answered after it, in order.
TEST(HttpServerTest, HangUpDuringAnAnswerIsToldAndAnEarlyNextRequestWaitsItsTurn) {
  std::mutex mutex;
  std::vector<ExchangePtr> held;
  std::atomic<int> gone{0};
  HttpServerOptions options;
  options.name = "test";
  options.handle = [&](ExchangePtr ex) {
    if (ex->head().path() != "/hold")
      return ex->respond(HttpAnswer{200, {}, std::string(ex->head().path())});
    ex->on_gone([&] { ++gone; });
    std::lock_guard lock(mutex);
    held.push_back(std::move(ex));
  };
  auto server = HttpServer::start(std::move(options));
  ASSERT_TRUE(server);
  const std::uint16_t port = (*server)->port();
  auto held_count = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };

  const int quitter = connect_to(port);
  const std::string hold = get(port, "/hold");
  ::send(quitter, hold.data(), hold.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(testing::eventually([&] { return held_count() == 1; }));
  reset_connection(quitter);
  EXPECT_TRUE(testing::eventually([&] { return gone.load() == 1; }));

  const int early = connect_to(port);
  ::send(early, hold.data(), hold.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(testing::eventually([&] { return held_count() == 2; }));
  const std::string next = get(port, "/next", "Connection: close\r\n");
  ::send(early, next.data(), next.size(), MSG_NOSIGNAL);
  {
    std::lock_guard lock(mutex);
    held.back()->respond(HttpAnswer{200, {}, "first"});
  }
  EXPECT_EQ(testing::read_until_closed(early),
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n/next");
  EXPECT_EQ(gone.load(), 1);
  ::close(early);
}

// A caller that sends its request and resets its connection at once, the
// reset arriving with the request or just after it: either way the exchange
// is told.
TEST(HttpServerTest, ACallerResettingItsConnectionIsTold) {
  Served s;
  const std::string hold = get(s.port(), "/hold");
  for (int round = 0; round < 10; ++round) {
    const int fd = connect_to(s.port());
    ::send(fd, hold.data(), hold.size(), MSG_NOSIGNAL);
    reset_connection(fd);
    EXPECT_TRUE(testing::eventually([&] { return s.gone() == round + 1; })) << round;
  }
}

// A handler that answers only when the test says so, whole or as a stream
// begun at once, and counts the exchanges told their caller is gone.
class Held {
 public:
  Held() {
    HttpServerOptions options;
    options.name = "test";
    options.handle = [this](ExchangePtr ex) {
      if (ex->head().path() == "/") return ex->respond(HttpAnswer{200, {}, "ok"});
      ex->on_gone([this] { ++gone_; });
      if (ex->head().path() == "/stream") {
        ex->begin_stream(200, {}, StreamFraming::kChunked);
        ex->write("first ");
      }
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(ex));
    };
    auto started = HttpServer::start(std::move(options));
    EXPECT_TRUE(started);
    server_ = std::move(*started);
  }
  std::uint16_t port() const { return server_->port(); }
  int gone() const { return gone_.load(); }
  ExchangePtr wait_held() {
    ExchangePtr ex;
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mutex_);
      if (held_.empty()) return false;
      ex = held_.front();
      held_.erase(held_.begin());
      return true;
    }));
    return ex;
  }

 private:
  std::mutex mutex_;
  std::vector<ExchangePtr> held_;
  std::atomic<int> gone_{0};
  std::unique_ptr<HttpServer> server_;
};

// RFC 9112 9.6: a client may close its sending side once its request is
// out; its answer still comes, however long it takes, and the connection
// ends after it.
TEST(HttpServerTest, AClientThatClosedItsSendingSideStillGetsItsAnswer) {
  Held s;
  struct Case {
    const char* what;
    std::string path;
    std::string pipelined;  // a second request sent before the half-close
    std::string answer;
  } cases[] = {
      {"whole", "/whole", "", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate"},
      {"streamed", "/stream", "",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst "
       "\r\n4\r\nlate\r\n0\r\n\r\n"},
      {"whole, with a next request", "/whole", get(s.port(), "/"),
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect_to(s.port());
    const std::string req = get(s.port(), c.path) + c.pipelined;
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ExchangePtr ex = s.wait_held();
    ASSERT_TRUE(ex);
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    // The server has seen the end of the client's bytes before the answer comes.
    round_trip(s.port());
    EXPECT_FALSE(ex->gone());
    if (c.path == "/stream") {
      EXPECT_TRUE(ex->write("late"));
      ex->end_stream();
    } else {
      ex->respond(HttpAnswer{200, {}, "late"});
    }
    EXPECT_EQ(testing::read_until_closed(fd), c.answer);
    ::close(fd);
  }
  EXPECT_EQ(s.gone(), 0);
}

// A client that closed its whole connection is gone for the answer's writes
// too: none of them goes anywhere.
TEST(HttpServerTest, AClientThatClosedItsConnectionIsGoneOnceTheAnswerBegins) {
  Held s;
  const int fd = connect_to(s.port());
  const std::string req = get(s.port(), "/whole");
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  ExchangePtr ex = s.wait_held();
  ASSERT_TRUE(ex);
  ::close(fd);
  ex->begin_stream(200, {}, StreamFraming::kChunked);
  EXPECT_TRUE(testing::eventually([&] {
    ex->write("more");
    return s.gone() == 1;
  }));
  EXPECT_TRUE(ex->gone());
  EXPECT_FALSE(ex->write("after"));
}

// Nothing needs to be written to tell a hang-up: a client whose process
// closed its socket while its answer is awaited is gone, whether it closed
// at once or first only its sending side, so a silent upstream's transfer
// ends with it.
TEST(HttpServerTest, AClientThatClosedItsConnectionIsGoneWhileItsAnswerIsAwaited) {
  for (const bool half_first : {false, true}) {
    SCOPED_TRACE(half_first ? "half-closed, then closed" : "closed");
    Held s;
    const int fd = connect_to(s.port());
    const std::string req = get(s.port(), "/whole");
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ExchangePtr ex = s.wait_held();
    ASSERT_TRUE(ex);
    if (half_first) {
      ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
      round_trip(s.port());
      EXPECT_FALSE(ex->gone());
    }
    ::close(fd);
    EXPECT_TRUE(testing::eventually([&] { return s.gone() == 1; }));
    EXPECT_TRUE(ex->gone());
  }
}

// Each request on a connection gets an exchange of its own: one held past
// its answer keeps its request while the next ones are served, and one let
// go leaves nothing of its request or callbacks to the next.
TEST(HttpServerTest, EachRequestOnAConnectionHasAnExchangeOfItsOwn) {
  std::mutex mutex;
  std::vector<ExchangePtr> held;
  std::atomic<int> gone{0};
  HttpServerOptions options;
  options.name = "test";
  options.handle = [&](ExchangePtr ex) {
    ex->on_gone([&] { ++gone; });
    ex->respond(HttpAnswer{200,
                           {},
                           std::string(ex->head().path()) + ":" + ex->body() + ":" +
                               std::string(ex->head().header("x-first").value_or("-"))});
    std::lock_guard lock(mutex);
    // The second lets the first go, so the third may take its room.
    if (ex->head().path() == "/second") held.clear();
    held.push_back(std::move(ex));
  };
  auto server = HttpServer::start(std::move(options));
  ASSERT_TRUE(server);
  const std::uint16_t port = (*server)->port();

  const int fd = connect_to(port);
  const std::string requests =
      "POST /first HTTP/1.1\r\nHost: 127.0.0.1\r\nX-First: 1\r\nContent-Length: 3\r\n\r\none"
      "POST /second HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\ntwo"
      "GET /third HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
  EXPECT_EQ(testing::read_until_closed(fd),
            "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n/first:one:1"
            "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n/second:two:-"
            "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n/third::-");
  ::close(fd);

  std::lock_guard lock(mutex);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_NE(held[0].get(), held[1].get());
  EXPECT_EQ(held[0]->head().target, "/second");
  EXPECT_EQ(held[0]->body(), "two");
  EXPECT_EQ(held[0]->head().headers.size(), 2u);
  EXPECT_EQ(held[1]->head().method, "GET");
  EXPECT_EQ(held[1]->head().target, "/third");
  EXPECT_EQ(held[1]->body(), "");
  EXPECT_EQ(held[1]->head().headers.size(), 2u);
  EXPECT_FALSE(held[1]->head().header("x-first"));
  EXPECT_FALSE(held[1]->head().content_length);
  EXPECT_EQ(held[1]->queued_bytes(), 0u);
  EXPECT_EQ(gone.load(), 0) << "every one was answered";
}

TEST(HttpServerTest, AcceptingResumesAfterTheDescriptorsRanOut) {
  Served s;
  // The client's socket exists before the descriptors run out and connects
  // after; the server's accept then fails until some come back.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> hogs;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    hogs.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  connect_socket(client, s.port());
  const std::string req = get(s.port(), "/", "Connection: close\r\n");
  ASSERT_EQ(::send(client, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);  // nothing can be accepted now
  for (int fd : hogs) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(testing::read_until_closed(client).rfind("HTTP/1.1 200 OK", 0), 0u);
  ::close(client);
}

// At the cap, the connection that goes to make room is one that waits for a
// request with nothing of it come yet: one whose request is arriving stays.
TEST(HttpServerTest, AConnectionWhoseRequestIsArrivingIsNotEvictedAsIdle) {
  HttpServerOptions options;
  options.max_connections = 2;
  Served s(options);
  const int arriving = connect_to(s.port());
  const std::string head = get(s.port(), "/", "Connection: close\r\n");
  ASSERT_EQ(::send(arriving, head.data(), 20, MSG_NOSIGNAL), 20);
  // In the server's socket before the newcomer knocks.
  ASSERT_TRUE(testing::eventually([&] {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(arriving, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_unacked == 0;
  }));
  const int idle = connect_to(s.port());
  const std::string newcomer = answer_to_head(s.port(), head);
  EXPECT_EQ(newcomer.rfind("HTTP/1.1 200 OK", 0), 0u) << newcomer;
  ASSERT_EQ(::send(arriving, head.data() + 20, head.size() - 20, MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size() - 20));
  const std::string got = testing::read_until_closed(arriving);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got;
  ::close(arriving);
  ::close(idle);
}

// A connection reset while its request is answered, with its next request
// already sent, no longer holds a place under the cap.
TEST(HttpServerTest, AResetConnectionLeavesItsPlaceUnderTheCap) {
  HttpServerOptions options;
  options.max_connections = 2;
  Served s(options);
  const int a = connect_to(s.port());
  const int b = connect_to(s.port());
  for (int fd : {a, b}) {
    const std::string req = get(s.port(), "/hold") + get(s.port(), "/next");
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(testing::eventually([&] { return s.held() == 2; }));
  reset_connection(a);
  EXPECT_TRUE(testing::eventually([&] { return s.gone() == 1; }));
  const std::string got = answer_to_head(s.port(), get(s.port(), "/", "Connection: close\r\n"));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got;
  s.answer_held();
  ::close(b);
}

// Reads one answer (head and Content-Length body) from `fd`; "" when the
// connection ends first.
std::string read_answer(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) return got;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return "";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// How many 200 answers `text` holds.
std::size_t answers_in(const std::string& text) {
  std::size_t n = 0;
  for (auto at = text.find("HTTP/1.1 200"); at != std::string::npos;
       at = text.find("HTTP/1.1 200", at + 1))
    ++n;
  return n;
}

// Keep-alive, pipelined, hung-up, half-closed and reset callers at once,
// below the cap and past it, with answers from another thread as an upstream
// transfer's come. Under ThreadSanitizer (the tsan preset) this is the check
// of a connection's end, its timers included, racing its own thread.
TEST(HttpServerLoadTest, MixedCallersBelowAndPastTheCap) {
  if (!testing::open_file_limit_at_least(1024)) GTEST_SKIP() << "open-file limit";
  for (const int callers : {64, 160}) {
    SCOPED_TRACE(callers);
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<ExchangePtr> later;
    bool done = false;
    HttpServerOptions options;
    options.name = "test";
    options.threads = 2;
    options.max_connections = 128;
    options.handle = [&](ExchangePtr ex) {
      if (ex->head().path() != "/later") return ex->respond(HttpAnswer{200, {}, "ok"});
      std::lock_guard lock(mutex);
      later.push_back(std::move(ex));
      wake.notify_one();
    };
    auto server = HttpServer::start(std::move(options));
    ASSERT_TRUE(server);
    const std::uint16_t port = (*server)->port();
    std::thread answering([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return done || !later.empty(); });
        if (later.empty() && done) return;
        auto batch = std::move(later);
        later.clear();
        lock.unlock();
        for (auto& ex : batch) ex->respond(HttpAnswer{200, {}, "ok"});
        lock.lock();
      }
    });
    std::atomic<int> short_of_answers{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int id = 0; id < callers; ++id) {
      clients.emplace_back([&, id] {
        for (int round = 0; round < 4; ++round) {
          const int fd = connect_to(port);
          switch ((id + round) % 5) {
            case 0: {  // keep-alive: one request after another
              int answered = 0;
              for (int i = 0; i < 3; ++i) {
                const std::string req = get(port, i == 1 ? "/later" : "/now");
                if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) break;
                const std::string a = read_answer(fd);
                if (a.rfind("HTTP/1.1 503", 0) == 0) ++refused;
                if (a.rfind("HTTP/1.1 200", 0) != 0) break;
                ++answered;
              }
              if (answered < 3) ++short_of_answers;
              break;
            }
            case 1: {  // pipelined, the last asking to close
              const std::string req = get(port, "/now") + get(port, "/later") +
                                      get(port, "/now", "Connection: close\r\n");
              ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
              const std::string a = testing::read_until_closed(fd, std::chrono::seconds(20));
              if (a.rfind("HTTP/1.1 503", 0) == 0) ++refused;
              if (answers_in(a) < 3) ++short_of_answers;
              break;
            }
            case 2: {  // hangs up with its request unanswered
              const std::string req = get(port, "/later");
              ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
              break;
            }
            case 3: {  // closes its sending side after two requests, reads both answers
              const std::string req = get(port, "/later") + get(port, "/now");
              ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
              ::shutdown(fd, SHUT_WR);
              const std::string a = testing::read_until_closed(fd, std::chrono::seconds(20));
              if (a.rfind("HTTP/1.1 503", 0) == 0) ++refused;
              if (answers_in(a) < 2) ++short_of_answers;
              break;
            }
            default: {  // resets with its request unanswered
              const std::string req = get(port, "/later");
              ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
              reset_connection(fd);
              continue;
            }
          }
          ::close(fd);
        }
      });
    }
    for (auto& t : clients) t.join();
    // Below the cap nothing is refused or cut short.
    if (callers < 128) {
      EXPECT_EQ(short_of_answers.load(), 0);
      EXPECT_EQ(refused.load(), 0);
    }
    // And the server answers on.
    EXPECT_TRUE(testing::eventually([&] {
      return answer_to_head(port, get(port, "/now", "Connection: close\r\n"))
                 .rfind("HTTP/1.1 200", 0) == 0;
    }));
    {
      std::lock_guard lock(mutex);
      done = true;
      wake.notify_one();
    }
    answering.join();
    server->reset();
  }
}

// What an upstream transfer started on a server thread hands to its client.
class Forward final : public AsyncResponseSink {
 public:
  explicit Forward(ExchangePtr ex) : ex_(std::move(ex)) {}
  bool on_body(std::string_view chunk) override {
    ex_->write(std::string(chunk));
    return true;
  }
  void on_done(Status r) override { done.set_value(r ? std::string() : r.error()); }
  std::promise<std::string> done;

 private:
  ExchangePtr ex_;
};

// stop() ends the threads first and closes every connection on the caller's
// thread; the client's loops on those threads can then be let go while the
// io_contexts still exist, and the transfer on them ends as cancelled.
TEST(HttpServerTest, StopClosesEveryConnectionAndLetsAnAttachedClientGo) {
  testing::LoopbackHttpServer upstream(
      [](const testing::SeenRequest& r, testing::LoopbackHttpServer::Connection& c) {
        if (r.target == "/whole")
          return (void)c.write(testing::LoopbackHttpServer::response(200, "w"));
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\ndata: one\n\n\r\n");
        c.hold();  // then silent
      });
  auto client = AsyncHttpClient::start({});
  ASSERT_TRUE(client);
  std::atomic<int> gone{0};
  std::thread::id gone_on;
  std::mutex mutex;
  std::shared_ptr<Forward> forward;
  HttpServerOptions options;
  options.name = "test";
  options.threads = 2;
  options.handle = [&](ExchangePtr ex) {
    ex->begin_stream(200, {}, StreamFraming::kChunked);
    ex->on_gone([&] {
      gone_on = std::this_thread::get_id();
      ++gone;
    });
    auto sink = std::make_shared<Forward>(ex);
    {
      std::lock_guard lock(mutex);
      forward = sink;
    }
    (*client)->send({"GET", upstream.url("/stream"), {}, "", false}, std::chrono::seconds(10),
                    sink);
  };
  auto server = HttpServer::start(std::move(options));
  ASSERT_TRUE(server);
  for (auto* io : (*server)->io_contexts()) ASSERT_TRUE((*client)->attach(*io));
  const std::uint16_t port = (*server)->port();

  const int caller = connect_to(port);
  const std::string req = get(port, "/");
  ASSERT_EQ(::send(caller, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  while (got.find("data: one") == std::string::npos) {
    pollfd p{caller, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << got;
    const ssize_t n = ::recv(caller, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<std::size_t>(n));
  }

  (*server)->stop();
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(gone_on, std::this_thread::get_id()) << "told on the stopping thread";
  EXPECT_NE(testing::read_until_closed(caller, std::chrono::seconds(5)), "TIMEOUT");
  ::close(caller);
  (*server)->stop();  // again: nothing more
  EXPECT_EQ(gone.load(), 1);

  std::shared_ptr<Forward> sink;
  {
    std::lock_guard lock(mutex);
    sink = forward;
  }
  ASSERT_TRUE(sink);
  auto ended = sink->done.get_future();
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the transfer waits on a loop no thread runs";
  (*client)->detach();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ended.get(), "请求已取消");
  (*client)->detach();  // again: nothing more
  EXPECT_FALSE((*client)->attach((*server)->io_context())) << "no loop after the client let go";

  // The client's own loops still carry transfers.
  class Whole final : public AsyncResponseSink {
   public:
    bool on_body(std::string_view chunk) override {
      body.append(chunk);
      return true;
    }
    void on_done(Status r) override { done.set_value(r ? body : r.error()); }
    std::string body;
    std::promise<std::string> done;
  };
  auto whole = std::make_shared<Whole>();
  (*client)->send({"GET", upstream.url("/whole"), {}, "", false}, std::chrono::seconds(10), whole);
  EXPECT_EQ(whole->done.get_future().get(), "w");
  client->reset();  // before the server's io_contexts go
  server->reset();
}

}  // namespace
}  // namespace lumenhold::net
