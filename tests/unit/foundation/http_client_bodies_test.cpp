// The blocking client's bounds on what comes back: the byte cap of each
// request and the time-out over the whole exchange.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/http_client.h"
#include "unit/support/floods.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

using testing::Flood;
using testing::FloodWriter;
using testing::LoopbackHttpServer;
using testing::ScopedEnv;
using testing::SeenRequest;
using Conn = LoopbackHttpServer::Connection;

// What the socket buffers on both sides of a loopback connection may hold
// past what the client read.
constexpr std::uint64_t kSocketSlack = 16ull << 20;

class HttpClientBodiesTest : public ::testing::Test {
 protected:
  HttpClient client(std::uint64_t timeout = 30) {
    auto c = build_http_client(timeout);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  testing::TempHome home_;
  ScopedEnv p1_{"HTTPS_PROXY", nullptr}, p2_{"https_proxy", nullptr}, p3_{"HTTP_PROXY", nullptr},
      p4_{"http_proxy", nullptr};
};

// Keeps what comes and counts the cap's calls.
class Keep final : public ResponseSink {
 public:
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void on_over_limit() override { ++over_limit; }
  std::string body;
  int over_limit = 0;
};

TEST_F(HttpClientBodiesTest, EveryFloodStopsAtTheRequestsCap) {
  const Flood floods[] = {Flood::kEndless, Flood::kDeclared, Flood::kUndeclared};
  const struct {
    std::size_t limit;
    const char* text;
  } caps[] = {{kDefaultBodyLimit, "响应超过 1 MiB 上限"},
              {64 * 1024, "响应超过 64 KiB 上限"},
              {5000, "响应超过 5000 字节 上限"}};
  auto http = client();
  for (const Flood flood : floods) {
    for (const auto& cap : caps) {
      FloodWriter writer;
      {
        LoopbackHttpServer server([&](const SeenRequest&, Conn& c) { writer.answer(c, flood); });
        HttpRequest request;
        request.url = server.url("/list");
        request.body_limit = cap.limit;
        Keep sink;
        auto sent = http.send(request, sink);
        ASSERT_FALSE(sent.ok()) << testing::flood_name(flood);
        EXPECT_EQ(sent.error(), cap.text) << testing::flood_name(flood);
        EXPECT_EQ(sink.over_limit, 1) << testing::flood_name(flood);
        EXPECT_LE(sink.body.size(), cap.limit) << testing::flood_name(flood);
        // The whole-body form stops there too.
        auto whole = http.send(request);
        ASSERT_FALSE(whole.ok()) << testing::flood_name(flood);
        EXPECT_EQ(whole.error(), cap.text) << testing::flood_name(flood);
      }
      // The server is gone, so every byte it got out is counted.
      EXPECT_LT(writer.written(), 2 * (cap.limit + kSocketSlack)) << testing::flood_name(flood);
    }
  }
}

TEST_F(HttpClientBodiesTest, ABodyUpToTheCapIsWhole) {
  const std::string exact(64 * 1024, 'a');
  LoopbackHttpServer server([&](const SeenRequest& r, Conn& c) {
    if (r.target == "/exact") return (void)c.write(LoopbackHttpServer::response(200, exact));
    if (r.target == "/head") {
      // A HEAD's length tells of a body that does not come.
      return (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n");
    }
    c.write(LoopbackHttpServer::response(200, exact + "b"));
  });
  auto http = client();
  for (const char* path : {"/exact"}) {
    HttpRequest request;
    request.url = server.url(path);
    request.body_limit = exact.size();
    auto got = http.send(request);
    ASSERT_TRUE(got.ok()) << path << ": " << got.error();
    EXPECT_EQ(got->body, exact) << path;
  }
  HttpRequest over;
  over.url = server.url("/over");
  over.body_limit = exact.size();
  EXPECT_EQ(http.send(over).error(), "响应超过 64 KiB 上限");
  HttpRequest head;
  head.method = "HEAD";
  head.url = server.url("/head");
  auto headed = http.send(head);
  ASSERT_TRUE(headed.ok()) << headed.error();
  EXPECT_EQ(headed->status, 200);
}

// A body that never pauses gets no more time than one that pauses: the
// deadline is looked at as the pieces come, on the injected clock.
TEST_F(HttpClientBodiesTest, TimeOutEndsABodyThatNeverPauses) {
  for (const bool loopback : {false, true}) {
    FloodWriter writer;
    {
      LoopbackHttpServer server(
          [&](const SeenRequest&, Conn& c) { writer.answer(c, Flood::kEndless); });
      ScopedMonotonicClock racing(testing::clock_racing_after(writer));
      auto http =
          loopback ? build_loopback_http_client(std::chrono::seconds(30)) : build_http_client(30);
      ASSERT_TRUE(http.ok());
      HttpRequest request;
      request.url = server.url("/stream");
      request.body_limit = std::size_t{4} << 30;  // far past what comes before the clock runs
      Keep sink;
      auto sent = http->send(request, sink);
      ASSERT_FALSE(sent.ok()) << loopback;
      EXPECT_EQ(sent.error(), "operation timed out") << loopback;
      EXPECT_EQ(sink.over_limit, 0) << loopback;
    }
    EXPECT_LT(writer.written(), kSocketSlack) << loopback;
  }
}

}  // namespace
}  // namespace lumenhold::foundation
