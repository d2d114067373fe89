/*
 * Starts the local control service on a loopback port and drives it as its peers would, through
 * real sockets, while also reading its state from inside through the channel and the service
 * object. A fixture builds the smart control, and a test then calls start() to obtain the port and
 * secret that the request helpers need. Raw sockets check exact bytes, such as HTTP answers, frame
 * headers and close codes; a Beast WebSocket client carries JSON messages. Sessions run on server
 * threads, so a test either reads a reply or polls a condition before it relies on a state change.
 */
#include "smart_control/service.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "codex_toolbox/state_store.h"
#include "foundation/base64.h"
#include "smart_control/channel_parts.h"
#include "smart_control/control_state.h"
#include "smart_control/protocol.h"
#include "smart_control/smart_control.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::smart_control {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// This path follows the secret in the URL. The same path serves both the WebSocket upgrade and a
// plain GET that reports readiness.
constexpr const char* kChannel = "/backend-api/wham/remote/control/server";

// A session ends on a server thread after the client has seen the end; there
// is no event to wait on from here, so look again until a generous deadline.
bool wait_until(const std::function<bool()>& done) { return testing::eventually(done); }

// A plain socket with a safety limit on every read, so a broken service
// fails the test instead of hanging it.
class RawClient {
 public:
  // A failed connect is recorded, not raised, so a test can use connected() to show that a port no
  // longer listens.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After 20 seconds without data recv returns -1, which the read helpers below treat like a
    // closed connection and return what they have.
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // MSG_NOSIGNAL matters because several tests write to a connection the service may already have
  // closed; a SIGPIPE would end the whole test process.
  void send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the peer closes.
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Returns fewer than n bytes if the peer closes or the time limit passes, so a caller that needs
  // the full count must check the size.
  std::string read_exactly(std::size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      // The request is capped at what is still missing, so bytes of the following frame stay in
      // the socket for the next read.
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Reads one byte at a time so that nothing after the blank line is taken: the service's first
  // frame can arrive directly behind the handshake answer.
  std::string read_head() {
    std::string out;
    char c;
    while (!out.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) out += c;
    return out;
  }
  // One unmasked server frame: its first byte, its length form and payload.
  struct Frame {
    // Holds the FIN bit and the opcode together: 0x81 is a complete text frame and 0x88 a Close
    // frame. It stays 0 when no header could be read.
    unsigned char first = 0;
    unsigned length_code = 0;
    bool masked = false;
    std::string payload;
  };
  // Reads no masking key, since a server must send its frames unmasked; `masked` is kept so that a
  // test can check this.
  Frame read_frame() {
    Frame f;
    const std::string h = read_exactly(2);
    if (h.size() < 2) return f;
    f.first = static_cast<unsigned char>(h[0]);
    f.masked = (static_cast<unsigned char>(h[1]) & 0x80) != 0;
    f.length_code = static_cast<unsigned char>(h[1]) & 0x7f;
    std::uint64_t len = f.length_code;
    // Length codes up to 125 are the length itself; 126 announces a 16-bit length and 127 a 64-bit
    // one.
    const std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra) {
      len = 0;
      // The extended length is big-endian. For 126 bytes the two bytes are 00 7e, so len goes 0,
      // then 0x7e, which is 126.
      for (unsigned char b : read_exactly(extra)) len = (len << 8) | b;
    }
    f.payload = read_exactly(len);
    return f;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A WebSocket client with blocking calls in place of a real peer. Construction includes the
// handshake and throws if the service refuses it, so an existing object means that the upgrade was
// accepted.
class FakeCodex {
 public:
  FakeCodex(std::uint16_t port, const std::string& secret) : ws_(io_) {
    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{20, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Raises the client's own message limit to 128 MiB, so that a size error in these tests does
    // not come from the client side.
    ws_.read_message_max(128 * 1024 * 1024);
    // The first argument becomes the Host header and needs the port, because the service refuses a
    // Host without it.
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/" + secret + kChannel);
  }
  // Blocks for one whole message. Beast handles ping, pong and close frames inside the read, so
  // they are not returned here; a closed connection throws.
  Json read_json() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(boost::beast::buffers_to_string(buffer.data()));
  }
  // The error that ends the connection, once the service drops it.
  boost::system::error_code read_until_closed() {
    // Messages that were still on their way are read and dropped; the loop ends at the first
    // error, which is returned.
    boost::system::error_code ec;
    for (;;) {
      boost::beast::flat_buffer buffer;
      ws_.read(buffer, ec);
      if (ec) return ec;
    }
  }
  void send(const Json& value) { ws_.write(asio::buffer(value.dump())); }
  void send_text(const std::string& text) { ws_.write(asio::buffer(text)); }
  websocket::stream<tcp::socket>& ws() { return ws_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { make_control({}); }
  // Stops the control while the temporary home still exists.
  void TearDown() override { smart.reset(); }

  // A smart control of the test's own, with no pause after a start.
  void make_control(Timings t, std::size_t in_flight_limit = 0) {
    t.start_pause = std::chrono::milliseconds(0);
    // The old control goes first. Assigning directly would build the new one while the old one was
    // still alive. A port and secret from an earlier start() belong to the old control, so start()
    // must follow this call.
    smart.reset();
    smart = std::make_unique<SmartControl>(SmartControl::Options{t, in_flight_limit});
  }
  ControlChannel& channel() { return smart->channel(); }
  LocalControlService& service() { return smart->service(); }

  // Port 0 lets the system pick a free port, which is then read back. The secret is stored here
  // but the port is only returned: the test must assign it to `port`, because request(), host()
  // and upgrade() read that member. A service without a port gives a failed expectation and 0.
  std::uint16_t start() {
    service().ensure("http://127.0.0.1:0");
    auto port = service().port();
    EXPECT_TRUE(port);
    secret = channel().secret();
    return port.value_or(0);
  }

  // Each header line in `headers` brings its own line end; the last "\r\n" added here closes the
  // head. Reading until the peer closes works because the service's plain answers carry
  // Connection: close.
  std::string request(std::string_view method, std::string_view path, std::string headers) {
    RawClient c(port);
    c.send(std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n" + headers + "\r\n");
    return c.read_all();
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string upgrade() const {
    return "GET /" + secret + kChannel + " HTTP/1.1\r\n" + host() +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  }

  // Declared before `smart`, so it is destroyed after it.
  testing::TempHome home;
  std::unique_ptr<SmartControl> smart;
  std::uint16_t port = 0;
  std::string secret;
};

// Builds the complete expected answer, so comparing for equality also fixes the header order and
// rules out extra headers. The length counts bytes, not characters, which matters for the Chinese
// texts below.
std::string answer(std::string_view status, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST_F(ServiceTest, HostOriginAndSecretChecks) {
  port = start();
  const std::string forbidden =
      answer("403 Forbidden", "application/json", R"({"ok":false,"error":"forbidden_host"})");
  // Pins the length as a plain number, since answer() computes Content-Length from the same text
  // it is given.
  ASSERT_EQ(std::string(R"({"ok":false,"error":"forbidden_host"})").size(), 37u);
  const std::string p = std::to_string(port);
  const std::string status_path = "/" + secret + "/api/status";
  // Takes a neighbouring port but stays in range: 65535 gives 65534, while 8000 gives 8001.
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  // Host must name the service's own address; letter case does not matter.
  for (const std::string& h : {"127.0.0.1:" + p, "localhost:" + p, "LOCALHOST:" + p})
    EXPECT_TRUE(request("GET", status_path, "Host: " + h + "\r\n").starts_with("HTTP/1.1 200 OK"))
        << h;
  // Covers a wrong port, a missing port, other names for the local machine, a foreign name, an
  // empty value and no Host header at all.
  for (const std::string& h :
       {"Host: 127.0.0.1:" + other + "\r\n", "Host: localhost:" + other + "\r\n",
        std::string("Host: localhost\r\n"), std::string("Host: 127.0.0.1\r\n"),
        "Host: [::1]:" + p + "\r\n", "Host: 0.0.0.0:" + p + "\r\n",
        "Host: evil.example:" + p + "\r\n", std::string("Host: \r\n"), std::string("")}) {
    EXPECT_EQ(request("GET", status_path, h), forbidden) << h;
    // OPTIONS gets 204 with a proper Host, so this shows that the Host check comes before the
    // method is handled.
    EXPECT_EQ(request("OPTIONS", status_path, h), forbidden) << h;
  }
  // Any Origin is refused, its own included: no page may drive the channel.
  const std::string forbidden_origin =
      answer("403 Forbidden", "application/json", R"({"ok":false,"error":"forbidden_origin"})");
  // The empty value counts too: the presence of the header is what leads to the refusal, not its
  // content.
  for (const std::string& origin :
       {"http://127.0.0.1:" + p, "http://localhost:" + p, std::string("https://evil.example"),
        std::string("null"), std::string("")})
    EXPECT_EQ(request("GET", status_path, host() + "Origin: " + origin + "\r\n"), forbidden_origin)
        << origin;
  // A refused Host answers before the Origin is looked at.
  EXPECT_EQ(request("GET", status_path,
                    "Host: 127.0.0.1:" + other + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n"),
            forbidden);

  // Changes the last character only, so the wrong secret has the right length and differs in one
  // place. Swapping 'a' for 'b' and anything else for 'a' guarantees a difference.
  std::string wrong = secret;
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  for (const std::string& path : {std::string("/api/status"), "/" + wrong + "/api/status"})
    EXPECT_EQ(request("GET", path, host()),
              answer("404 Not Found", "application/json",
                     R"({"error":"not_found","ok":false,"path":")" + path + "\"}"))
        << path;
}

TEST_F(ServiceTest, RouteAnswers) {
  port = start();
  const std::string s = "/" + secret;
  const std::string status = request("GET", s + "/api/status?x=1", host());
  // The first 47 characters are the status line (17), "Content-Type: " (14) and "application/json"
  // (16). The comparison stops before Content-Length, because the empty body used here would give
  // a wrong value.
  EXPECT_TRUE(status.starts_with(answer("200 OK", "application/json", "").substr(0, 47)));
  EXPECT_EQ(status.find("Access-Control"), std::string::npos);
  // The text ends at the opening quote of the time, whose value changes from run to run.
  EXPECT_NE(status.find(R"({"ok":true,"running":true,"service":"lumenhold-control","time":")"),
            std::string::npos);

  EXPECT_EQ(
      request("POST", s + "/backend-api/wham/remote/control/server/enroll",
              host() + "Content-Length: 5\r\n\r\nhello"),
      answer(
          "200 OK", "application/json",
          R"({"message":"Lumenhold 已收到 Codex remote-control enroll 请求，完整双向协议将在控制通道建立后接管。","ok":true,"server":{"id":"lumenhold-local-control","name":"Lumenhold Local Control"}})"));
  const std::string ready = answer(
      "200 OK", "application/json",
      R"({"connected":false,"message":"Lumenhold 本机控制服务已就绪，当前轻量接口用于状态探测。","ok":true})");
  EXPECT_EQ(request("GET", s + kChannel, host()), ready);
  // Upgrade headers without a key or version do not count as a handshake attempt: the answer is
  // the readiness text, not the 400 that a bad key gets.
  EXPECT_EQ(request("GET", s + kChannel, host() + "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
            ready);
  // The reported path has lost both the secret and the query string. With a wrong secret, as
  // tested above, the path comes back whole.
  EXPECT_EQ(request("GET", s + "/nowhere?a=b", host()),
            answer("404 Not Found", "application/json",
                   R"({"error":"not_found","ok":false,"path":"/nowhere"})"));
  EXPECT_EQ(request("POST", s + kChannel, host() + "Content-Length: 0\r\n"),
            answer("404 Not Found", "application/json",
                   R"({"error":"not_found","ok":false,"path":")" + std::string(kChannel) + "\"}"));
  // OPTIONS gets 204 even for a path with no route, as long as the Host and secret are right.
  EXPECT_EQ(request("OPTIONS", s + "/any", host()), answer("204 No Content", "text/plain", ""));

  const std::string remote = request("GET", s + "/api/remote-control/status", host());
  const Json body = Json::parse(remote.substr(remote.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["connected"], false);
  EXPECT_EQ(body["ready"], false);
  EXPECT_EQ(body["lastEvent"], nullptr);
  EXPECT_EQ(body["message"], "Lumenhold 本机控制服务已启动，等待 Codex remote-control 连接。");
  EXPECT_TRUE(body["client"].contains("clientId"));
}

TEST_F(ServiceTest, AHandshakeOutsideTheProtocolIsRefused) {
  port = start();
  const std::string refused = answer("400 Bad Request", "application/json",
                                     R"({"ok":false,"error":"bad_websocket_handshake"})");
  const std::string good = upgrade();
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // Works on a copy, so `good` stays intact for the other cases; the replacement may be shorter or
  // longer than the key.
  const auto with_key = [&](const std::string& other) {
    std::string text = good;
    return text.replace(text.find(key), key.size(), other);
  };
  // Each case changes one thing in a valid upgrade. The second key is inserted at size() - 2, just
  // before the "\r\n" that ends the head, so it is still a header line. Repeating the same key is
  // refused just like adding another one.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"HTTP/1.0", std::string(good).replace(good.find("HTTP/1.1"), 8, "HTTP/1.0")},
      {"15 bytes", with_key("dGhlIHNhbXBsZSBub25jZQ")},
      {"15 bytes, padded", with_key("dGhlIHNhbXBsZSBub25j")},
      {"17 bytes", with_key("dGhlIHNhbXBsZSBub25jZSE=")},
      {"not Base64", with_key("the sample nonce!!!!!!==")},
      {"empty", with_key("")},
      {"two keys", std::string(good).insert(good.size() - 2, "Sec-WebSocket-Key: " + key + "\r\n")},
      {"two keys, the second another",
       std::string(good).insert(good.size() - 2,
                                "sec-websocket-key: AAAAAAAAAAAAAAAAAAAAAA==\r\n")},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    client.send(c.request);
    // The refusal is a full HTTP answer followed by a close; a 101 or a silent close would fail
    // the comparison.
    EXPECT_EQ(client.read_all(), refused) << c.what;
  }
  EXPECT_FALSE(channel().connected().load());
}

// A masked Close frame with `payload` (under 126 bytes).
std::string close_frame(std::string_view payload) {
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  // 0x88 is FIN plus the Close opcode. The second byte joins the mask bit to a 7-bit length, so a
  // two-byte payload gives 0x82; from 126 on, a longer length form would be needed.
  std::string f = {static_cast<char>(0x88), static_cast<char>(0x80 | payload.size())};
  f.append(reinterpret_cast<const char*>(key), 4);
  // Masking is an XOR with the key repeated every four bytes: the code 1000, bytes 03 e8, goes out
  // as 34 12.
  for (std::size_t i = 0; i < payload.size(); ++i)
    f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

// The code goes first, high byte first: 4000 with "bye" becomes 0f a0 and the three letters.
std::string close_payload(unsigned code, std::string_view reason = {}) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} +
         std::string(reason);
}

// RFC 6455 5.5.1 and 7.4: a Close frame with a code no endpoint may send, a
// one-byte body or a reason that is not UTF-8 is answered with 1002; an
// allowed code is echoed, an empty body answered 1000; the connection ends
// after the answer. However the frame's bytes arrive.
TEST_F(ServiceTest, ACloseCodeOutsideTheProtocolIsAnswered1002) {
  port = start();
  struct Case {
    std::string what;
    std::string payload;
    unsigned answer;
  };
  std::vector<Case> cases;
  // Pairs of the code sent and the code expected back. The values sit on both sides of the limits:
  // 999 and 1000, 2999 and 3000, 4999 and 5000.
  for (const auto& [code, answer] : std::initializer_list<std::pair<unsigned, unsigned>>{
           {1000, 1000},
           {1001, 1001},
           {1003, 1003},
           {1011, 1011},
           {3000, 3000},
           {4999, 4999},
           {5000, 1002},
           {65535, 1002},
           {6000, 1002},
           {999, 1002},
           {0, 1002},
           {1004, 1002},
           {1005, 1002},
           {1006, 1002},
           {1015, 1002},
           {1016, 1002},
           {2999, 1002},
       })
    cases.push_back({std::to_string(code), close_payload(code), answer});
  cases.push_back({"no body", "", 1000});
  cases.push_back({"one byte", "\x03", 1002});
  cases.push_back({"4000 with a reason", close_payload(4000, "bye"), 4000});
  cases.push_back({"5000 with a reason", close_payload(5000, "bye"), 1002});
  cases.push_back({"a reason not UTF-8", close_payload(1000, "\xff"), 1002});
  for (const Case& c : cases) {
    // A Close ends the connection, so each pass needs a new one. Sending single bytes makes the
    // service cope with a frame that is only partly there.
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(c.what + (byte_by_byte ? ", a byte at a time" : ""));
      RawClient client(port);
      client.send(upgrade());
      ASSERT_TRUE(client.read_head().starts_with("HTTP/1.1 101 "));
      const std::string frame = close_frame(c.payload);
      if (byte_by_byte) {
        for (char b : frame) {
          client.send(std::string(1, b));
          std::this_thread::yield();
        }
      } else {
        client.send(frame);
      }
      RawClient::Frame f;
      // The service sends a text ping first, so frames before the Close are skipped. The limit of
      // four makes a missing Close fail the test instead of looping on.
      for (int i = 0; i < 4 && f.first != 0x88; ++i) f = client.read_frame();
      ASSERT_EQ(f.first, 0x88);
      ASSERT_GE(f.payload.size(), 2u);
      // The casts keep bytes from 0x80 up from turning negative: 1002 arrives as 03 ea and is
      // rebuilt as 0x03ea.
      EXPECT_EQ(
          static_cast<unsigned char>(f.payload[0]) << 8 | static_cast<unsigned char>(f.payload[1]),
          c.answer);
      char more;
      // 0 means an orderly end with nothing after the Close frame; a reset or a timeout would give
      // -1.
      EXPECT_EQ(::recv(client.fd(), &more, 1, 0), 0);
    }
  }
}

TEST_F(ServiceTest, HandshakeThenAPingAtOnce) {
  port = start();
  RawClient c(port);
  c.send(upgrade());
  const std::string head = c.read_head();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
  EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << head;
  // The accept value is derived from the key in upgrade(), the sample key of RFC 6455, so the two
  // must change together.
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << head;
  // This ping is a JSON text message, hence 0x81, and not a WebSocket ping frame.
  const auto ping = c.read_frame();
  EXPECT_EQ(ping.first, 0x81);
  EXPECT_FALSE(ping.masked);
  EXPECT_EQ(Json::parse(ping.payload)["type"], "ping");
  EXPECT_TRUE(channel().connected().load());

  // Length forms: 125 bytes in 7 bits, 126 in 16, 65,536 in 64.
  for (auto [size, code] : {std::pair{125u, 125u}, {126u, 126u}, {65536u, 127u}}) {
    // A JSON string is written with two quotes around it, so size - 2 letters give a payload of
    // exactly `size` bytes: 123 letters for 125.
    ASSERT_TRUE(channel().send(Json(std::string(size - 2, 'a'))));
    const auto f = c.read_frame();
    EXPECT_EQ(f.first, 0x81);
    EXPECT_EQ(f.length_code, code) << size;
    EXPECT_EQ(f.payload.size(), size);
  }
}

TEST_F(ServiceTest, ChannelTrafficThroughTheWire) {
  port = start();
  FakeCodex codex(port, secret);
  EXPECT_EQ(codex.read_json()["type"], "ping");

  // Registered before the message with id 3 is sent, so the result finds someone waiting for it.
  channel().outcomes().register_pending(3);
  // The spaces in the client id are deliberate: the acknowledgement must return the id unchanged.
  codex.send(Json{{"type", "server_message"},
                  {"client_id", " c "},
                  {"stream_id", "s"},
                  {"seq_id", 4},
                  {"message", {{"id", 3}, {"result", {{"text", "done"}}}}}});
  EXPECT_EQ(codex.read_json(),
            Json::parse(R"({"type":"ack","client_id":" c ","stream_id":"s","seq_id":4})"));
  EXPECT_EQ(channel().outcomes().wait(3, testing::kEventDeadline)->text, "done");

  // A chunked approval request, then the user's answer goes back to Codex.
  const std::string approval = R"({"id":"007","method":"item/approval/request"})";
  for (std::uint64_t seg = 0; seg < 2; ++seg) {
    // The request is 45 bytes long, so the parts hold 20 and 25 bytes. The cut falls inside the
    // JSON, so neither part can be parsed alone.
    const std::string part = approval.substr(seg * 20, seg == 0 ? 20 : std::string::npos);
    // Both chunks share seq_id 5 and differ by segment_id. The stated size is that of the joined
    // message before Base64.
    codex.send(Json{{"type", "server_message_chunk"},
                    {"client_id", "c"},
                    {"stream_id", "s"},
                    {"seq_id", 5},
                    {"segment_id", seg},
                    {"segment_count", 2},
                    {"message_size_bytes", approval.size()},
                    {"message_chunk_base64", foundation::base64_encode(part)}});
    EXPECT_EQ(codex.read_json()["segment_id"], seg);
  }
  ASSERT_EQ(channel().debug_view()["approvals"].size(), 1u);
  ASSERT_TRUE(channel().submit_approval("007", "yes"));
  const Json answer = codex.read_json();
  EXPECT_EQ(answer["type"], "client_message");
  // Outgoing messages have their own numbering, which starts at 1 whatever numbers the peer used.
  EXPECT_EQ(answer["seq_id"], 1);
  EXPECT_EQ(answer["client_id"], "c");
  // The id stays a string, so its leading zeros survive the round trip.
  EXPECT_EQ(answer["message"],
            Json::parse(R"({"id":"007","result":{"approved":true,"decision":"yes"}})"));

  const std::string remote = request("GET", "/" + secret + "/api/remote-control/status", host());
  const Json body = Json::parse(remote.substr(remote.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["connected"], true);
  EXPECT_EQ(body["lastEvent"]["eventType"], "outbound");
}

TEST_F(ServiceTest, MessageLimitAndMalformedFrames) {
  port = start();
  {
    FakeCodex codex(port, secret);
    codex.read_json();
    codex.send_text(std::string(64 * 1024 * 1024, ' '));  // accepted, dropped as blank
    // The acknowledgement of this message proves that the connection outlived a message of exactly
    // 64 MiB; one byte more, below, ends it.
    codex.send(Json{{"type", "pong"}, {"client_id", "c"}, {"stream_id", "s"}, {"seq_id", 1}});
    EXPECT_EQ(codex.read_json()["type"], "ack");
    codex.send_text(std::string(64 * 1024 * 1024 + 1, ' '));
    EXPECT_TRUE(codex.read_until_closed());
  }
  // Waits for the old session to be gone, so that the check after the next block is about the next
  // session.
  EXPECT_TRUE(wait_until([this] { return !channel().connected().load(); }));
  // An unmasked client frame with a reserved opcode ends the session.
  {
    RawClient c(port);
    c.send(upgrade());
    c.read_head();
    c.read_frame();
    // The length is given because the text holds a zero byte. 0x83 is FIN with opcode 3; 0x00
    // means no mask and no payload.
    c.send(std::string("\x83\x00", 2));
    c.read_all();
  }
  EXPECT_TRUE(wait_until([this] { return !channel().connected().load(); }));
}

// The start of a text message (FIN unset), masked with a zero key, whose
// payload is `length` bytes; `sent` of them follow at once.
std::string unfinished_text_frame(std::uint64_t length, std::size_t sent) {
  std::string frame("\x01\xff", 2);
  // Writes the length high byte first: 8 MiB, or 0x800000, becomes 00 00 00 00 00 80 00 00.
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
  // XOR with a zero key changes nothing, so the spaces can follow as they are.
  frame += std::string(4, '\0');
  return frame + std::string(sent, ' ');
}

TEST_F(ServiceTest, MessagesInFlightAcrossConnectionsAreBounded) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // One connection's 2 MiB fits under 3 MiB, but two make 4 MiB and do not.
  make_control({}, 3 * kMiB);
  port = start();
  RawClient first(port);
  first.send(upgrade());
  first.read_head();
  first.read_frame();
  first.send(unfinished_text_frame(8 * kMiB, 2 * kMiB));
  // The first caller's bytes must be counted before the second one sends; otherwise either of them
  // could be the one that is closed.
  ASSERT_TRUE(wait_until([this] { return service().in_flight_bytes() >= 2 * kMiB; }));

  // A second caller's message would go over what all may hold: that
  // connection is closed, the first one's bytes stay counted.
  RawClient second(port);
  second.send(upgrade());
  second.read_head();
  second.read_frame();
  second.send(unfinished_text_frame(8 * kMiB, 2 * kMiB));
  second.read_all();
  EXPECT_TRUE(wait_until([this] { return service().session_count_for_tests() == 1; }));
  EXPECT_TRUE(wait_until([this] { return service().in_flight_bytes() <= 3 * kMiB; }));

  // The first caller closing frees its share; a new caller is served.
  ::shutdown(first.fd(), SHUT_RDWR);
  EXPECT_TRUE(wait_until([this] { return service().in_flight_bytes() == 0; }));
  FakeCodex codex(port, secret);
  EXPECT_EQ(codex.read_json()["type"], "ping");
  codex.send(Json{{"type", "pong"}, {"client_id", "c"}, {"stream_id", "s"}, {"seq_id", 1}});
  EXPECT_EQ(codex.read_json()["type"], "ack");
  // A message that has been handled no longer counts, even though its connection is still open.
  EXPECT_EQ(service().in_flight_bytes(), 0u);
}

TEST_F(ServiceTest, IdlePingsThenClose) {
  Timings t;
  // The client answers none of the JSON pings, so the service hears nothing and its short idle
  // time keeps running out.
  t.read_idle = std::chrono::milliseconds(50);
  make_control(t);
  port = start();
  FakeCodex codex(port, secret);
  int pings = 0;
  boost::system::error_code ec;
  for (;;) {
    boost::beast::flat_buffer buffer;
    codex.ws().read(buffer, ec);
    if (ec) break;
    EXPECT_EQ(Json::parse(boost::beast::buffers_to_string(buffer.data()))["type"], "ping");
    ++pings;
  }
  // The count includes the ping sent on connecting, so two more follow before the service closes.
  EXPECT_EQ(pings, 3);
}

TEST_F(ServiceTest, ALaterUpgradeBecomesCurrent) {
  port = start();
  auto first = std::make_unique<FakeCodex>(port, secret);
  first->read_json();
  FakeCodex second(port, secret);
  second.read_json();
  // Closes the TCP socket without a WebSocket Close, as a lost peer would.
  first->ws().next_layer().close();
  first.reset();
  // The first session must have ended before the send, to show that its end does not take the
  // channel away from the second.
  ASSERT_TRUE(wait_until([this] { return service().session_count_for_tests() == 1; }));
  ASSERT_TRUE(channel().send(channel().client().ping()));
  EXPECT_EQ(second.read_json()["type"], "ping");
  // A plain HTTP connection that comes and goes must not mark the channel as disconnected either.
  request("GET", "/" + secret + "/api/status", host());
  EXPECT_TRUE(channel().connected().load());
  second.ws().next_layer().close();
  EXPECT_TRUE(wait_until([this] { return !channel().connected().load(); }));
}

TEST_F(ServiceTest, APeerThatStopsReadingFailsTheSend) {
  Timings t;
  t.send = std::chrono::milliseconds(200);
  make_control(t);
  port = start();
  FakeCodex codex(port, secret);
  codex.read_json();
  const Json big(std::string(4 * 1024 * 1024, 'x'));
  Status sent = Ok();
  // The client does not read, so the socket buffers fill up and a send runs into the 200 ms limit.
  // Up to 256 MiB is offered, and the loop stops at the first failure.
  for (int i = 0; i < 64 && sent; ++i) sent = channel().send(big);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("发送 WebSocket 文本帧失败: ")) << sent.error();
  // There is no polling here: the channel must already be marked as disconnected when the failed
  // send returns.
  EXPECT_FALSE(channel().connected().load());
  EXPECT_EQ(channel().send(channel().client().ping()).error(), "高级控制通道未连接");
}

TEST_F(ServiceTest, EightSendersWhilePingsAreAnswered) {
  port = start();
  FakeCodex codex(port, secret);
  codex.read_json();
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([this, t, &failures] {
      // The padding grows with i, so frame sizes differ. Frames mixed together by two senders
      // would break the client's parsing.
      for (int i = 0; i < kEach; ++i)
        if (!channel().send(Json{{"t", t}, {"i", i}, {"pad", std::string(3000 + i, 'p')}}))
          ++failures;
    });
  // Arrival order between threads is open, so the pairs are collected in a set. Reading 320 frames
  // and finding 320 different pairs means none was lost or repeated.
  std::set<std::pair<int, int>> seen;
  for (int n = 0; n < kThreads * kEach; ++n) {
    // Makes the service write pongs on the connection the eight threads are sending on, 16 times
    // over the run.
    if (n % 20 == 0) codex.ws().ping({});
    const Json frame = codex.read_json();
    seen.insert({frame["t"].get<int>(), frame["i"].get<int>()});
  }
  // Joined only after the frames are read, since a sender can block while the client is not
  // reading.
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(ServiceTest, AFloodOfConnectionsLeavesTheServiceAnswering) {
  port = start();
  // These connections send nothing; the vector keeps them open until the test ends.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<RawClient>(port));
  std::vector<std::unique_ptr<FakeCodex>> sessions;
  for (std::size_t i = 0; i < kMaxControlConnections; ++i)
    sessions.push_back(std::make_unique<FakeCodex>(port, secret));
  // Past the cap an upgrade is closed unanswered.
  RawClient extra(port);
  extra.send(upgrade());
  // Empty means that not even a status line was sent, unlike the 400 for a bad handshake. A plain
  // request is still answered below.
  EXPECT_EQ(extra.read_all(), "");
  EXPECT_TRUE(request("GET", "/" + secret + "/api/status", host()).starts_with("HTTP/1.1 200 OK"));
}

TEST_F(ServiceTest, ServiceStateStartsAndStops) {
  // A held port: the failure is recorded and a later start binds.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 so the system picks one; getsockname then tells which port is held.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string p = std::to_string(ntohs(a.sin_port));
  service().ensure(" 127.0.0.1:" + p + "// ");
  EXPECT_FALSE(service().running());
  auto state = codex_toolbox::load_toolbox_state().mobile_remote;
  EXPECT_EQ(state.remote_control_status, "高级控制服务启动失败");
  EXPECT_TRUE(state.remote_control_detail.starts_with("监听 127.0.0.1:" + p + " 失败："))
      << state.remote_control_detail;
  ::close(holder);

  service().ensure(" 127.0.0.1:" + p + "// ");
  ASSERT_TRUE(service().running());
  EXPECT_EQ(std::to_string(*service().port()), p);
  state = codex_toolbox::load_toolbox_state().mobile_remote;
  EXPECT_EQ(state.remote_control_backend_url, "http://127.0.0.1:" + p);
  EXPECT_EQ(state.remote_control_status, "高级控制服务已启动");
  // Calling ensure() on a running service with another address leaves it on its port instead of
  // binding a new one.
  service().ensure("http://127.0.0.1:0");
  EXPECT_EQ(std::to_string(*service().port()), p);

  service().stop();
  EXPECT_FALSE(service().running());
  EXPECT_FALSE(RawClient(static_cast<std::uint16_t>(std::stoi(p))).connected());
}

TEST_F(ServiceTest, StartSmartControlAnswersWithTheSnapshot) {
  // The address must be stored before start(), which takes no address of its own.
  ASSERT_TRUE(codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState& s) -> Status {
    s.mobile_remote.remote_control_backend_url = "http://127.0.0.1:0";
    return Ok();
  }));
  const auto snapshot = smart->start();
  EXPECT_TRUE(service().running());
  // The snapshot shows the address as configured, with port 0, not the port that was actually
  // bound.
  EXPECT_EQ(snapshot.mobile_remote.remote_control_backend_url, "http://127.0.0.1:0");
}

}  // namespace
}  // namespace lumenhold::smart_control
