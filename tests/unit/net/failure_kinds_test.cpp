// Every failure of the upstream client carries its kind beside its text, so
// that no caller reads one from the words: the kinds of a refused
// connection, a URL the client cannot request, a certificate, a cut or
// broken reply, a body past the sink's limit, a head that does not come, a
// cancel, and an HTTP proxy's refused tunnel.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/async_http_client.h"
#include "net/http_client.h"
#include "unit/net/async_answer.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/test_ca.h"
#include "unit/support/waits.h"

namespace lumenhold::net {
namespace {

using lumenhold::testing::LoopbackHttpServer;
using lumenhold::testing::ScopedEnv;

// An upstream that answers every request with `wire` and closes.
LoopbackHttpServer::Handler answer_raw(std::string wire) {
  // The handler outlives this call, so it holds its own copy of the bytes. An empty string makes
  // the upstream close without a reply.
  return [wire](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(wire);
  };
}

// A port on loopback that takes no connection.
unsigned closed_port() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
  // later connection to that number finds no listener and is refused.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Keeps what it was told, and takes no more of a body than `limit`.
class LimitedSink final : public AsyncResponseSink {
 public:
  explicit LimitedSink(std::optional<std::uint64_t> limit) : limit_(limit) {}
  bool on_head(const HttpResponseHead& h) override {
    // Stays 0 until a head arrives, which is how the tests tell a failure before the head from one
    // after it.
    status = h.status;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::optional<std::uint64_t> body_limit() const override { return limit_; }
  // Success is stored as an empty error, which reads as kUnsorted with no text. A promise takes
  // one value, so a second call would throw.
  void on_done(Status r) override { done.set_value(r ? Err("") : r.failure()); }
  long status = 0;
  std::string body;
  // Carries the end of the transfer to the waiting test. Status and body are plain fields, so read
  // them after the future is ready.
  std::promise<Error> done;

 private:
  std::optional<std::uint64_t> limit_;
};

struct Outcome {
  long status = 0;
  std::string body;
  Error failure = Err("");
};

// Runs one GET to its end and blocks until the sink is told it is done. The client stays alive
// through the wait, as it is a local here. If it cannot start, the default outcome comes back,
// which looks like a success with status 0, beside the failed expectation.
Outcome send_with_limit(const std::string& url, std::optional<std::uint64_t> limit,
                        std::chrono::milliseconds head_timeout = std::chrono::seconds(60)) {
  auto client = AsyncHttpClient::start({});
  EXPECT_TRUE(client.ok());
  if (!client.ok()) return {};
  auto sink = std::make_shared<LimitedSink>(limit);
  (*client)->send({"GET", url, {}, "", false}, head_timeout, sink);
  Outcome out;
  out.failure = sink->done.get_future().get();
  out.status = sink->status;
  out.body = sink->body;
  return out;
}

TEST(FailureKindsTest, EachFailureSaysWhatWentWrongTable) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  // The numbers follow from the wires: a declared length of 10 with the four bytes "half" leaves 6
  // to read; two chunks of 3 make 6, past a limit of 4; 5000 bytes sent up to the close pass 4096.
  // A length equal to the limit succeeds. The gzip row declares 10 bytes against a limit of 4 and
  // still passes, since the limit is not applied to coded bytes here.
  const struct {
    const char* what;
    std::string wire;  // the upstream's answer; empty: `url` as it is
    std::string url;
    std::optional<std::uint64_t> limit;
    ErrorKind kind;
    // A prefix is enough because some messages go on with details that vary, such as the port
    // number of the refused connection.
    std::string text;  // the start of the error text
    long status;       // the head the sink got first; 0: none
  } cases[] = {
      {"a port that takes no connection", "", closed, std::nullopt, ErrorKind::kRefused,
       "Failed to connect to 127.0.0.1 port ", 0},
      {"a scheme the client does not speak", "", "ftp://127.0.0.1/x", std::nullopt,
       ErrorKind::kBadUrl, "Unsupported protocol: ftp", 0},
      {"no URL at all", "", "not a url", std::nullopt, ErrorKind::kBadUrl, "URL rejected: ", 0},
      {"nothing at all", "close", "", std::nullopt, ErrorKind::kCutReply, "Empty reply from server",
       0},
      {"a head cut short", "HTTP/1.1 200 OK\r\nContent-", "", std::nullopt, ErrorKind::kCutReply,
       "Connection closed inside the response head", 0},
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", "", std::nullopt,
       ErrorKind::kCutReply, "transfer closed with 6 bytes remaining to read", 200},
      {"a head the program does not take", "HTTP/1.1 200 OK\r\nX-A\r\nContent-Length: 0\r\n\r\n",
       "", std::nullopt, ErrorKind::kBadReply, "Header without colon", 0},
      {"broken chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "",
       std::nullopt, ErrorKind::kBadReply,
       "Illegal or missing hexadecimal sequence in chunked-encoding", 200},
      {"a length past the limit, the head handed on first",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "", 4, ErrorKind::kTooLarge,
       "响应超过 4 字节 上限", 200},
      {"a length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n0123", "", 4,
       ErrorKind::kUnsorted, "", 200},
      {"chunks past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", "",
       4, ErrorKind::kTooLarge, "响应超过 4 字节 上限", 200},
      {"a body to the close past the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'x'), "",
       4096, ErrorKind::kTooLarge, "响应超过 4 KiB 上限", 200},
      {"a coded body is counted above the engine, as decoded",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n0123456789", "", 4,
       ErrorKind::kUnsorted, "", 200},
  };
  for (const auto& c : cases) {
    // Empty for rows that bring their own URL. Otherwise it must outlive the send below, so it is
    // declared outside the branch.
    std::optional<LoopbackHttpServer> upstream;
    std::string url = c.url;
    if (!c.wire.empty()) {
      // An empty wire already means that no server is started, so the word "close" marks the row
      // whose server answers with nothing.
      upstream.emplace(answer_raw(c.wire == "close" ? std::string() : c.wire));
      url = upstream->url("/x");
    }
    const Outcome got = send_with_limit(url, c.limit);
    EXPECT_EQ(got.failure.kind, c.kind) << c.what << ": " << got.failure.message;
    EXPECT_TRUE(got.failure.message.starts_with(c.text)) << c.what << ": " << got.failure.message;
    // Any message starts with an empty string, so the success rows need this exact check as well.
    if (c.text.empty()) {
      EXPECT_EQ(got.failure.message, "") << c.what;
    }
    EXPECT_EQ(got.status, c.status) << c.what;
  }
}

TEST(FailureKindsTest, AnUntrustedCertificateIsOfItsOwnKind) {
  lumenhold::testing::TempHome home;
  const auto good = lumenhold::testing::make_test_ca(home.root() / "good");
  // A second, unrelated authority: the server shows a certificate from the first while the client
  // is told to trust this one.
  const auto stranger = lumenhold::testing::make_test_ca(home.root() / "stranger");
  LoopbackHttpServer upstream(answer_raw(LoopbackHttpServer::response(200, "secure")), good.server);
  // Set before the send, because the client is started inside send_with_limit.
  ScopedEnv ca("LUMENHOLD_CA_FILE", stranger.ca_file.c_str());
  const Outcome got = send_with_limit(upstream.url("/x"), std::nullopt);
  EXPECT_EQ(got.failure.kind, ErrorKind::kCertificate) << got.failure.message;
  EXPECT_TRUE(got.failure.message.starts_with("SSL certificate problem")) << got.failure.message;
  // The handshake fails first, so the request must not have reached the server.
  EXPECT_TRUE(upstream.requests().empty());
}

TEST(FailureKindsTest, ALateHeadAndACancelAreTheirOwnKinds) {
  LoopbackHttpServer silent(
      [](const lumenhold::testing::SeenRequest&, LoopbackHttpServer::Connection& c) { c.hold(); });
  const Outcome late =
      send_with_limit(silent.url("/x"), std::nullopt, std::chrono::milliseconds(200));
  EXPECT_EQ(late.failure.kind, ErrorKind::kTimedOut);
  // The wait is given in whole seconds, so 200 ms reads as 1 s rather than 0.
  EXPECT_EQ(late.failure.message, "no response head within 1 s");

  auto client = AsyncHttpClient::start({});
  ASSERT_TRUE(client.ok());
  auto sink = std::make_shared<LimitedSink>(std::nullopt);
  // The head may take 60 s here, so the transfer should end by the cancel and not by a time-out.
  // The returned handle is what the cancel goes through.
  auto transfer =
      (*client)->send({"GET", silent.url("/x"), {}, "", false}, std::chrono::seconds(60), sink);
  ASSERT_TRUE(lumenhold::testing::eventually([&] { return !silent.requests().empty(); }));
  transfer->cancel();
  // Waits for the sink to be told, as a cancelled transfer still has to report its end.
  const Error cancelled = sink->done.get_future().get();
  EXPECT_EQ(cancelled.kind, ErrorKind::kCancelled);
  EXPECT_EQ(cancelled.message, "请求已取消");
}

// The blocking client's own failures carry their kinds too.
TEST(FailureKindsTest, TheBlockingClientKeepsTheKinds) {
  auto client = build_http_client(10);
  ASSERT_TRUE(client.ok());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  auto refused = client->send({"GET", closed, {}, "", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_kind(), ErrorKind::kRefused);
  // The wording comes from the kind, so this also shows that the kind survives the blocking
  // client.
  EXPECT_EQ(describe_send_failure(refused.failure()),
            "无法连接服务器：请检查地址和端口，以及服务是否在运行");

  LoopbackHttpServer big(answer_raw(LoopbackHttpServer::response(200, std::string(64, 'x'))));
  HttpRequest request{"GET", big.url("/x"), {}, "", false};
  // The reply's body is 64 bytes, four times the cap. A cap of 16 is named in bytes, while 4096 in
  // the table above is named as 4 KiB.
  request.body_limit = 16;
  auto large = client->send(request);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error_kind(), ErrorKind::kTooLarge);
  EXPECT_EQ(large.error(), "响应超过 16 字节 上限");
}

}  // namespace
}  // namespace lumenhold::net
