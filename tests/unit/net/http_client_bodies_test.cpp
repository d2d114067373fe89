// The blocking client's bounds on what comes back: the byte cap of each
// request, the time-out over the whole exchange, and the content codings a
// server sends unasked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/http_client.h"
#include "unit/support/codings.h"
#include "unit/support/floods.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::net {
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
  const Flood floods[] = {Flood::kEndless, Flood::kDeclared, Flood::kUndeclared, Flood::kGzipBomb};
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
    if (r.target == "/gzip")
      return (void)c.write(LoopbackHttpServer::response(200, testing::gzip_of(exact),
                                                        {{"Content-Encoding", "gzip"}}));
    if (r.target == "/head") {
      // A HEAD's length tells of a body that does not come.
      return (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n");
    }
    c.write(LoopbackHttpServer::response(200, exact + "b"));
  });
  auto http = client();
  for (const char* path : {"/exact", "/gzip"}) {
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
      foundation::ScopedMonotonicClock racing(testing::clock_racing_after(writer));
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

// A server that codes its answer unasked gets it decoded; one it cannot be
// decoded from fails naming the coding, never passing the coded bytes on.
TEST_F(HttpClientBodiesTest, CodedBodiesAreDecodedOrRefusedByTheirCoding) {
  const std::string text = R"({"data":[{"id":"model-a"},{"id":"model-b"}]})";
  std::string cut = testing::gzip_of(text);
  cut.resize(cut.size() - 6);
  const struct {
    const char* path;
    const char* coding;
    std::string body;
    int status;
    const char* failure;  // null: `text` comes back
  } cases[] = {
      {"/gzip", "gzip", testing::gzip_of(text), 200, nullptr},
      {"/x-gzip", "X-Gzip", testing::gzip_of(text), 200, nullptr},
      {"/deflate", "deflate", testing::zlib_deflate_of(text), 200, nullptr},
      {"/bare-deflate", "deflate", testing::raw_deflate_of(text), 200, nullptr},
      {"/br", "br", testing::brotli_of(text), 200, nullptr},
      {"/chunked", "gzip", testing::gzip_of(text), 200, nullptr},
      {"/error", "gzip", testing::gzip_of(text), 500, nullptr},
      {"/identity", "identity", text, 200, nullptr},
      {"/zstd", "zstd", "(\xb5/\xfd", 200, "响应使用了无法解码的内容编码：zstd"},
      {"/stacked", "gzip, br", testing::brotli_of(testing::gzip_of(text)), 200,
       "响应使用了无法解码的内容编码：gzip, br"},
      {"/cut", "gzip", cut, 200, "响应的 gzip 编码不完整"},
      {"/not-gzip", "gzip", text, 200, "响应的 gzip 编码无法解码（incorrect header check）"},
  };
  LoopbackHttpServer server([&](const SeenRequest& r, Conn& c) {
    for (const auto& k : cases) {
      if (r.target != k.path) continue;
      if (r.target == "/chunked") {
        // Pieces that cut the coded bytes anywhere.
        // Closed after, as every answer here: a kept connection the server then
        // closes would fail the next request, which is never sent again.
        c.write(
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n");
        for (std::size_t at = 0; at < k.body.size(); at += 7) {
          const std::string piece = k.body.substr(at, 7);
          char size[16];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          c.write(size + piece + "\r\n");
        }
        c.write("0\r\n\r\n");
        return;
      }
      c.write(LoopbackHttpServer::response(k.status, k.body, {{"Content-Encoding", k.coding}}));
      return;
    }
  });
  auto http = client();
  for (const auto& k : cases) {
    auto got = http.send({"GET", server.url(k.path), {}, "", false});
    if (k.failure != nullptr) {
      ASSERT_FALSE(got.ok()) << k.path;
      EXPECT_EQ(got.error(), k.failure) << k.path;
      continue;
    }
    ASSERT_TRUE(got.ok()) << k.path << ": " << got.error();
    EXPECT_EQ(got->status, k.status) << k.path;
    EXPECT_EQ(got->body, text) << k.path;
    // What the head says of the coded bytes is not said of the decoded ones.
    if (std::string_view(k.coding) != "identity") {
      EXPECT_FALSE(got->header("content-encoding")) << k.path;
      EXPECT_FALSE(got->header("content-length")) << k.path;
    }
  }
  // Asked for as it is, unless the request names a coding of its own.
  auto own = http.send({"GET", server.url("/identity"), {{"Accept-Encoding", "gzip"}}, "", false});
  ASSERT_TRUE(own.ok()) << own.error();
  const auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 0; i + 1 < seen.size(); ++i)
    EXPECT_EQ(seen[i].header("accept-encoding"), std::optional<std::string>("identity"));
  std::size_t named = 0;
  for (const auto& [name, value] : seen.back().headers) named += name == "Accept-Encoding";
  EXPECT_EQ(named, 1u);
  EXPECT_EQ(seen.back().header("accept-encoding"), std::optional<std::string>("gzip"));
}

}  // namespace
}  // namespace lumenhold::net
