/*
 * Runs the DevTools client against servers scripted by the tests and compares its answers and
 * error texts. A test starts FakeCdpServer, which takes one connection on its own thread, then
 * connects and sends commands from the test's thread while the script reads them and writes
 * WebSocket frames by hand. That makes peers possible that a proper library would not produce:
 * wrong handshakes, oversized heads, messages cut short, or silence. The two threads keep in step
 * through blocking reads, and the client has to close before the server's destructor can finish.
 * Later tests cover the choice of a target and the port probe, over plain HTTP or without a
 * network.
 */
#include "smart_control/cdp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/json_parse.h"
#include "smart_control/delivery_timings.h"
#include "unit/support/loopback_http_server.h"

namespace lumenhold::smart_control {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using foundation::Json;

// A DevTools endpoint on port 0: one connection, its upgrade head read, then
// `script` answers the head (Beast's accept, or bytes of its own) and talks
// frames on the plain socket. After the script the server sends no more and
// waits for the client to close.
class FakeCdpServer {
 public:
  using Script = std::function<void(FakeCdpServer&)>;
  // The acceptor is already listening when the constructor returns, so url() is valid and a client
  // may connect before the thread reaches accept; the connection waits in the backlog. Port 0 lets
  // the system pick a free port, so tests do not collide.
  explicit FakeCdpServer(Script script)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), socket_(io_) {
    thread_ = std::thread([this, script = std::move(script)] {
      // The error_code form keeps a failed accept from throwing, since an exception leaving the
      // thread would end the whole test program.
      boost::system::error_code ec;
      acceptor_.accept(socket_, ec);
      if (ec) return;
      fd_ = socket_.native_handle();
      // A receive that waits 20 seconds fails, so a client that neither sends nor closes makes the
      // script's reads return instead of blocking the join forever.
      timeval tv{20, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // The head is read one byte at a time so that nothing after the blank line is consumed.
      // Frames that follow stay in the socket for read_frame.
      while (!head_.ends_with("\r\n\r\n")) {
        char c;
        if (::recv(fd_, &c, 1, 0) != 1) return;
        head_.push_back(c);
      }
      script(*this);
      ::shutdown(fd_, SHUT_WR);
      // The write side has just been shut, so the client sees the end of the stream, yet the
      // server keeps reading until the client closes. Closing a socket with unread data can reset
      // the connection and lose bytes the client has not read yet.
      char sink[4096];
      while (::recv(fd_, sink, sizeof sink, 0) > 0) {
      }
    });
  }
  // The join returns once the client has closed or a receive has timed out. In the tests the
  // connection is declared after the server, so it is destroyed first. A server nobody connects to
  // would block here, since accept has no timeout.
  ~FakeCdpServer() { thread_.join(); }
  std::string url(const std::string& path = "/devtools/page/A") const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  const std::string& head() const { return head_; }
  // A client that refuses early may already have closed. MSG_NOSIGNAL turns the resulting SIGPIPE,
  // which would kill the test program, into an ignored error.
  void write(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The upgrade taken as a WebSocket server takes it.
  void accept_upgrade() {
    // The stream only refers to the socket, so the connection stays open when ws goes out of scope
    // and the script can go on with raw frames. The head was already taken from the socket, so it
    // is handed to accept as a buffer.
    websocket::stream<tcp::socket&> ws(socket_);
    ws.accept(asio::buffer(head_));
  }
  // An unmasked frame's head: its first byte and `length`, in its form.
  static std::string frame_head(std::uint8_t first, std::uint64_t length) {
    std::string f(1, static_cast<char>(first));
    // Lengths below 126 fit in the second byte. Up to 65535 the code 126 is followed by two bytes,
    // high byte first: 300 is 0x012C and gives 7E 01 2C. Anything larger uses 127 and eight bytes.
    // The length is only declared, so a test can announce a huge frame without sending it.
    if (length < 126) {
      f.push_back(static_cast<char>(length));
    } else if (length < 65536) {
      f.push_back(126);
      f.push_back(static_cast<char>(length >> 8));
      f.push_back(static_cast<char>(length & 0xff));
    } else {
      f.push_back(127);
      for (int shift = 56; shift >= 0; shift -= 8)
        f.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    return f;
  }
  // The top bit of the first byte marks the last frame of a message, so a complete text frame
  // starts with 0x81 and an unfinished one with 0x01. Frames from a server are not masked.
  void frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
    write(frame_head(static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode), payload.size()) +
          std::string(payload));
  }
  void text(const std::string& t) { frame(0x1, t); }
  // length_code keeps the raw seven-bit value, so a test can see which length form the client
  // chose as well as how long the payload was. A default Frame has opcode 0, which ends the loops
  // that pass over pings when reading fails.
  struct Frame {
    std::uint8_t first = 0;
    std::uint8_t length_code = 0;
    bool masked = false;
    std::string payload;
    std::uint8_t opcode() const { return first & 0x0f; }
  };
  Frame read_frame() {
    Frame f;
    // One recv may return fewer bytes than asked for, so this loops until n have arrived. On a
    // close or a timeout it returns an empty string, which the check of the two header bytes turns
    // into an empty Frame.
    auto bytes = [&](std::size_t n) {
      std::string out(n, '\0');
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0) return std::string();
        got += static_cast<std::size_t>(r);
      }
      return out;
    };
    const std::string h = bytes(2);
    if (h.size() != 2) return f;
    f.first = static_cast<std::uint8_t>(h[0]);
    f.masked = (h[1] & 0x80) != 0;
    f.length_code = h[1] & 0x7f;
    std::uint64_t n = f.length_code;
    if (n >= 126) {
      const std::string l = bytes(n == 126 ? 2 : 8);
      n = 0;
      // The cast comes first because char may be signed: a byte of 0x80 or above would otherwise
      // be sign-extended and set all the higher bits of the length.
      for (char c : l) n = (n << 8) | static_cast<std::uint8_t>(c);
    }
    const std::string key = f.masked ? bytes(4) : std::string(4, '\0');
    f.payload = bytes(static_cast<std::size_t>(n));
    // Undoes the client's mask, in which byte i of the payload was combined with byte i modulo 4
    // of the key.
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i % 4];
    return f;
  }
  // The next command; a keep-alive ping the client sent while it waited is
  // passed over.
  Json read_command() {
    Frame f = read_frame();
    while (f.opcode() == 0x9) f = read_frame();
    return platform::parse_json_limited<Json>(f.payload);
  }

 private:
  // The acceptor and the socket use this context, so it is declared before them and destroyed
  // after them.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;
  int fd_ = -1;
  std::string head_;
  std::thread thread_;
};

// A missing or non-numeric port becomes 9229, a leading plus sign is accepted, a missing path
// becomes "/", and a query stays part of the path. Other schemes are refused, and so are hosts
// beyond the local machine.
TEST(CdpUrl, FormsAndRefusals) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
    const char* error;
  };
  for (const Case& c : {
           Case{"ws://127.0.0.1:9229/devtools/page/ABC", "127.0.0.1", 9229, "/devtools/page/ABC",
                nullptr},
           Case{"ws://localhost", "localhost", 9229, "/", nullptr},
           Case{"ws://localhost:abc/x", "localhost", 9229, "/x", nullptr},
           Case{"ws://127.0.0.1:+9333/p?q", "127.0.0.1", 9333, "/p?q", nullptr},
           Case{"wss://127.0.0.1:9229/x", "", 0, "", "仅支持 ws:// 的 CDP 地址"},
           Case{"http://127.0.0.1:9229/x", "", 0, "", "仅支持 ws:// 的 CDP 地址"},
           Case{"ws://192.168.1.5:9229/x", "", 0, "", "仅支持本机回环地址的 CDP 地址"},
           Case{"ws://example.com/x", "", 0, "", "仅支持本机回环地址的 CDP 地址"},
       }) {
    auto parts = parse_cdp_url(c.url);
    if (c.error) {
      ASSERT_FALSE(parts) << c.url;
      EXPECT_EQ(parts.error(), c.error);
      // Connecting has to give the same refusal as parsing, so a caller that skips parse_cdp_url
      // is held to the same rules.
      EXPECT_EQ(cdp_connect(c.url, {}).error(), c.error);
      continue;
    }
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
}

TEST(CdpConnect, UpgradeAnswersThatAreRefused) {
  // The accept value has to be derived from the key the client sent. This one is well formed but
  // belongs to another key, so checking only that the field is present would not be enough.
  const std::string accepted_elsewhere =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  struct Case {
    const char* what;
    std::string answer;
    const char* error;            // the whole error, or its start where the field is named
    const char* field = nullptr;  // the field named after a 101
  };
  // The refusal with Content-Length 101 and a body of 101 ones catches a client that looks for
  // "101" anywhere in the answer and not in the status line. The 9000-byte field takes the head
  // past 8192 bytes before its end is seen. An empty answer sends nothing, so the client meets the
  // end of the stream.
  const Case cases[] = {
      {"a refusal", "HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n",
       "WebSocket 握手失败: HTTP/1.1 403 Forbidden"},
      {"a refusal whose length is 101",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 101\r\n\r\n" + std::string(101, '1'),
       "WebSocket 握手失败: HTTP/1.1 400 Bad Request"},
      {"the accept of another key", accepted_elsewhere,
       "WebSocket 握手失败: HTTP/1.1 101 Switching Protocols（", "Sec-WebSocket-Accept"},
      {"no accept",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       "WebSocket 握手失败: HTTP/1.1 101 Switching Protocols（", "Sec-WebSocket-Accept"},
      {"no Connection", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
       "WebSocket 握手失败: HTTP/1.1 101 Switching Protocols（", "Connection"},
      {"HTTP/1.0", "HTTP/1.0 101 Switching Protocols\r\n\r\n",
       "WebSocket 握手失败: HTTP/1.0 101 Switching Protocols（", "HTTP/1.1"},
      {"closed unanswered", "", "WebSocket 握手连接被关闭"},
      {"a head past 8 KiB",
       "HTTP/1.1 101 Switching Protocols\r\nX: " + std::string(9000, 'x') + "\r\n\r\n",
       "WebSocket 握手响应过长"},
  };
  for (const Case& c : cases) {
    FakeCdpServer refusing([&](FakeCdpServer& s) { s.write(c.answer); });
    auto connected = cdp_connect(refusing.url("/devtools/page/ABC"), {});
    ASSERT_FALSE(connected) << c.what;
    if (!c.field) {
      EXPECT_EQ(connected.error(), c.error) << c.what;
      continue;
    }
    EXPECT_EQ(connected.error().rfind(c.error, 0), 0u) << c.what << ": " << connected.error();
    // The search starts after the expected prefix, so the field has to be named in the reason that
    // follows the status line and not merely somewhere in the error.
    EXPECT_NE(connected.error().find(c.field, std::strlen(c.error)), std::string::npos)
        << c.what << ": " << connected.error();
  }
}

// While the first command waits, the client passes over an event without an id, a binary frame
// although it carries id 1, an answer to id 7 and one whose id is 1.0, not the integer 1. Only the
// final text frame is its answer. The other commands cover a missing result, an error and a close.
TEST(CdpCommand, AnswersEventsPingsAndErrors) {
  // Filled on the server's thread. The fourth command is recorded before the close frame that ends
  // the client's fourth call, so all of them are present when the test looks.
  std::vector<Json> commands;
  FakeCdpServer::Frame pong;
  FakeCdpServer server([&](FakeCdpServer& s) {
    s.accept_upgrade();
    commands.push_back(s.read_command());
    s.text(R"({"method":"Runtime.executionContextCreated","params":{}})");
    // 125 bytes is the longest payload a control frame may carry. Waiting for the pong before
    // sending more shows that the client answers pings while it still waits for a command's
    // result.
    s.frame(0x9, std::string(125, 'p'));
    pong = s.read_frame();
    s.frame(0x2, R"({"id":1,"result":{"binary":true}})");
    s.text(R"({"id":7,"result":{"no":1}})");
    s.text(R"({"id":1.0,"result":{"no":2}})");
    s.text(R"({"id":1,"result":{"value":"one"}})");
    commands.push_back(s.read_command());
    // An answer with neither result nor error is a success whose value is null.
    s.text(R"({"id":2})");
    commands.push_back(s.read_command());
    // The presence of "error" is what counts: even a null makes the command fail, and the null is
    // printed in the message.
    s.text(R"({"id":3,"error":null})");
    commands.push_back(s.read_command());
    s.frame(0x8, "");
  });
  auto c = cdp_connect(server.url(), {});
  ASSERT_TRUE(c) << c.error();
  auto first = cdp_send_command(*c, "Runtime.enable", Json::object());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json({{"value", "one"}}));
  auto second = cdp_send_command(*c, "Runtime.evaluate", {{"expression", "1"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->is_null());
  EXPECT_EQ(cdp_send_command(*c, "Runtime.evaluate", Json::object()).error(),
            "CDP 命令 Runtime.evaluate 失败: null");
  EXPECT_EQ(cdp_send_command(*c, "Runtime.evaluate", Json::object()).error(),
            "CDP WebSocket 已关闭");

  EXPECT_EQ(server.head().rfind("GET /devtools/page/A HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
  EXPECT_NE(server.head().find("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "),
            std::string::npos);
  EXPECT_NE(server.head().find("Sec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].dump(), R"({"id":1,"method":"Runtime.enable","params":{}})");
  EXPECT_EQ(commands[1]["id"], 2);
  EXPECT_EQ(pong.opcode(), 0xA);
  // A client must mask every frame it sends, pongs included, and a pong has to return the ping's
  // payload unchanged.
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, std::string(125, 'p'));
}

TEST(CdpCommand, AnAnswerInContinuationFramesArrivesWhole) {
  // Bigger than one read's piece, cut anywhere, with a ping between pieces.
  const std::string value(200000, 'v');
  // The answer has 200030 bytes: 30 of JSON around the value. It goes out in pieces of 7, 150000,
  // 0 and 50023 bytes, with the first cut falling just after the id.
  const std::string answer = Json({{"id", 1}, {"result", {{"value", value}}}}).dump();
  FakeCdpServer::Frame pong;
  FakeCdpServer server([&](FakeCdpServer& s) {
    s.accept_upgrade();
    (void)s.read_command();
    s.frame(0x1, answer.substr(0, 7), false);
    // Control frames may come between the pieces of a message. The client has to answer this one
    // without losing the 7 bytes it already holds.
    s.frame(0x9, "between");
    pong = s.read_frame();
    s.frame(0x0, answer.substr(7, 150000), false);
    // An empty piece that is not marked final adds nothing and must not be taken for the end of
    // the message.
    s.frame(0x0, "", false);
    s.frame(0x0, answer.substr(150007));
    (void)s.read_command();
  });
  auto c = cdp_connect(server.url(), {});
  ASSERT_TRUE(c) << c.error();
  auto got = cdp_send_command(*c, "Runtime.evaluate", Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["value"], value);
  EXPECT_EQ(pong.opcode(), 0xA);
  EXPECT_EQ(pong.payload, "between");
}

// What ends the stream ends the command, and every command after it.
TEST(CdpCommand, WhatEndsTheConnection) {
  const std::uint64_t limit = kMaxCdpMessage;
  struct Case {
    const char* what;
    std::function<void(FakeCdpServer&)> after_command;
    const char* error;  // the whole error, or its start for the stream's own words
    bool whole = true;
  };
  // Where the client's own rules decide, the whole text is compared; where the stream reports the
  // fault, only the prefix is. A script that does nothing returns at once, and the server then
  // shuts its write side, which is the plain end of the connection.
  const Case cases[] = {
      {"a close", [](FakeCdpServer& s) { s.frame(0x8, std::string("\x03\xe8", 2)); },
       "CDP WebSocket 已关闭"},
      {"the connection's end", [](FakeCdpServer&) {}, "CDP 连接已关闭"},
      {"a message past the cap",
       [&](FakeCdpServer& s) { s.write(FakeCdpServer::frame_head(0x81, limit + 1)); },
       "CDP WebSocket 帧过大"},
      {"pieces past the cap",
       [&](FakeCdpServer& s) {
         // These 17 bytes plus the declared limit - 16 make limit + 1, so the cap applies to the
         // message as a whole and not to each frame. Only the head of the second frame is sent, so
         // the refusal has to come from its declared length.
         s.frame(0x1, R"({"id":1,"result":)", false);
         s.write(FakeCdpServer::frame_head(0x80, limit - 16));
       },
       "CDP WebSocket 帧过大"},
      {"a ping longer than a control frame may be",
       [](FakeCdpServer& s) { s.frame(0x9, std::string(200, 'p')); }, "读取 CDP 数据失败: ", false},
      {"text that is not UTF-8", [](FakeCdpServer& s) { s.text("{\"id\":1,\"x\":\"\xff\"}"); },
       "读取 CDP 数据失败: ", false},
      {"the end inside a message", [](FakeCdpServer& s) { s.frame(0x1, R"({"id":1,)", false); },
       "读取 CDP 数据失败: ", false},
  };
  for (const Case& c : cases) {
    FakeCdpServer server([&](FakeCdpServer& s) {
      s.accept_upgrade();
      (void)s.read_command();
      c.after_command(s);
    });
    auto connected = cdp_connect(server.url(), {});
    ASSERT_TRUE(connected) << c.what << ": " << connected.error();
    const auto got = cdp_send_command(*connected, "Runtime.enable", Json::object());
    ASSERT_FALSE(got) << c.what;
    if (c.whole)
      EXPECT_EQ(got.error(), c.error) << c.what;
    else
      EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << c.what << ": " << got.error();
    EXPECT_EQ(cdp_send_command(*connected, "Runtime.enable", Json::object()).error(),
              "CDP 连接已关闭")
        << c.what;
  }
}

TEST(CdpCommand, SilencePingsThenGivesUp) {
  // The idle time runs on the server's clock: none passes until it has had
  // its pings and answered, then the second command's silence outlasts it.
  // The clock moves at the first ping after that command, when the client
  // has its deadline.
  std::atomic<std::int64_t> clock{0};
  DeliveryTimings t;
  // This wait runs in real time: after 40 ms without data the client sends a ping and goes on
  // waiting.
  t.cdp_read = milliseconds(40);
  // This limit is measured on the replaced clock. At 0 no number of pings reaches it, and the jump
  // to 1000 is well past 400, so the result does not depend on how fast the machine is.
  t.cdp_idle = milliseconds(400);
  t.now = [&clock] { return milliseconds(clock.load()); };
  int pings = 0;
  FakeCdpServer server([&](FakeCdpServer& s) {
    s.accept_upgrade();
    (void)s.read_command();
    // Two keep-alive pings prove the wait goes on; then an answer.
    while (pings < 2 && s.read_frame().opcode() == 0x9) ++pings;
    // Sent only after two pings have been read, so the first command succeeds after outlasting at
    // least two read timeouts.
    s.text(R"({"id":1,"result":{}})");
    (void)s.read_command();
    while (s.read_frame().opcode() == 0x9) clock = 1000;
  });
  {
    auto c = cdp_connect(server.url(), t);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(cdp_send_command(*c, "Runtime.enable", Json::object()));
    EXPECT_EQ(pings, 2);
    EXPECT_EQ(cdp_send_command(*c, "Runtime.enable", Json::object()).error(),
              "等待 CDP 响应超时（Codex 长时间未返回结果）");
  }  // closing ours ends the server's reading
}

TEST(CdpCommand, AStallInsideAMessageIsAFault) {
  DeliveryTimings t;
  t.cdp_read = milliseconds(40);
  FakeCdpServer server([](FakeCdpServer& s) {
    s.accept_upgrade();
    (void)s.read_command();
    // The message has begun and is never finished. Here the 40 ms wait ends the command with an
    // error, unlike silence between messages, which only leads to a ping.
    s.frame(0x1, R"({"id":1,)", false);
    (void)s.read_frame();  // until the client closes
  });
  auto c = cdp_connect(server.url(), t);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(cdp_send_command(*c, "Runtime.enable", Json::object()).error(),
            "读取 CDP 数据失败: 消息中途等待超时");
}

// Each command goes out as one masked text frame, its length in the form
// the size asks for.
TEST(CdpCommand, OneMaskedFrameInEachLengthForm) {
  // The sizes lie on both sides of each boundary: 125 is the last that fits in the header byte,
  // 126 and 65535 are the ends of the two-byte form, and 65536 is the first that needs eight
  // bytes.
  const std::size_t sizes[] = {125, 126, 65535, 65536};
  std::vector<FakeCdpServer::Frame> frames;
  FakeCdpServer server([&](FakeCdpServer& s) {
    s.accept_upgrade();
    // Counting starts at 1 because the client numbers its commands from 1, and each answer has to
    // carry the matching id or the command would go on waiting.
    for (std::size_t i = 1; i <= std::size(sizes); ++i) {
      frames.push_back(s.read_frame());
      s.text(R"({"id":)" + std::to_string(i) + R"(,"result":{}})");
    }
  });
  auto c = cdp_connect(server.url(), {});
  ASSERT_TRUE(c) << c.error();
  // {"id":N,"method":"M","params":{"p":"…"}} with N one digit: 39 bytes and the padding.
  for (std::size_t size : sizes)
    ASSERT_TRUE(cdp_send_command(*c, "M", {{"p", std::string(size - 39, 'x')}}));
  // Each frame is stored before its answer is sent, so once all the commands have returned the
  // list is complete.
  ASSERT_EQ(frames.size(), std::size(sizes));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t n = sizes[i];
    EXPECT_EQ(frames[i].first, 0x81) << n;
    EXPECT_TRUE(frames[i].masked) << n;
    EXPECT_EQ(frames[i].length_code, n < 126 ? n : n < 65536 ? 126 : 127) << n;
    EXPECT_EQ(frames[i].payload.size(), n);
    EXPECT_EQ(platform::parse_json_limited<Json>(frames[i].payload)["id"], i + 1) << n;
  }
}

// Here Beast plays the server for the whole exchange, so the client's handshake, masking and
// framing are judged by an independent implementation and not by the hand-written reader above.
TEST(CdpCommand, TalksToARealWebSocketServer) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    websocket::stream<asio::ip::tcp::socket> ws(acceptor.accept());
    ws.accept();
    for (int i = 0; i < 2; ++i) {
      boost::beast::flat_buffer buffer;
      ws.read(buffer);
      const Json command =
          platform::parse_json_limited<Json>(boost::beast::buffers_to_string(buffer.data()));
      ws.text(true);
      // The command's method is echoed under its own id, so each result shows that it belongs to
      // the command just sent.
      ws.write(asio::buffer(
          Json({{"id", command["id"]}, {"result", {{"method", command["method"]}}}}).dump()));
    }
  });
  auto c = cdp_connect("ws://localhost:" + std::to_string(port) + "/devtools/page/X", {});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*cdp_send_command(*c, "Runtime.enable", Json::object()))["method"], "Runtime.enable");
  EXPECT_EQ((*cdp_send_command(*c, "Runtime.evaluate", Json::object()))["method"],
            "Runtime.evaluate");
  // The thread uses locals of this test by reference and has to finish before they go. It ends by
  // itself after two commands.
  server.join();
}

TEST(CdpTarget, ChoiceRules) {
  // The title doubles as the last part of the debugger URL, so the URL that is chosen tells which
  // page it came from.
  auto page = [](const std::string& url, const std::string& title, std::uint16_t port = 9229,
                 const std::string& type = "page") {
    return Json{{"type", type},
                {"url", url},
                {"title", title},
                {"webSocketDebuggerUrl",
                 "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + title}};
  };
  struct Case {
    const char* name;
    Json list;
    const char* chosen;  // the title of the page chosen, or the error
  };
  // In the first rows a plain page comes first, so a preferred title, an index.html or the app
  // scheme has to beat list order; with no such page the first one is taken. Titles match whatever
  // their case. A matching title does not rescue a devtools page, nor the app scheme a worker or a
  // page whose debugger URL has another port, 9222 where 9229 was asked for.
  for (const Case& c : {
           Case{"second page's title",
                Json::array({page("https://x/", "one"), page("https://y/", "ChatGPT")}), "ChatGPT"},
           Case{"fallback", Json::array({page("https://x/", "one")}), "one"},
           Case{"index.html",
                Json::array({page("https://x/", "one"), page("file:///a/index.html", "two")}),
                "two"},
           Case{"app scheme", Json::array({page("https://x/", "one"), page("app://-/", "two")}),
                "two"},
           Case{"codex title",
                Json::array({page("https://x/", "one"), page("https://y/", "My CODEX")}),
                "My CODEX"},
           Case{"devtools pages never", Json::array({page("devtools://devtools/x", "Codex")}),
                "Codex 页面尚未就绪"},
           Case{"workers skipped", Json::array({page("app://-/", "w", 9229, "service_worker")}),
                "Codex 页面尚未就绪"},
           Case{"another port refused", Json::array({page("app://-/", "far", 9222)}),
                "Codex 页面尚未就绪"},
           Case{"not a list", Json::object(), "Codex 调试端口未返回 target 列表"},
       }) {
    auto chosen = choose_cdp_target(c.list.dump(), 9229);
    // A success is cut down to the text after the last slash, which is the title, while an error
    // is kept whole, so one column can hold either.
    const std::string got = chosen ? chosen->substr(chosen->rfind('/') + 1) : chosen.error();
    EXPECT_EQ(got, c.chosen) << c.name;
  }
  EXPECT_EQ(choose_cdp_target("{", 9229).error().rfind("解析 Codex target 列表失败: ", 0), 0u);
}

TEST(CdpTarget, TwentyAttemptsThenTheHint) {
  DeliveryTimings t;
  // The pause between attempts does nothing here, so all twenty run without real waiting.
  t.sleep = [](milliseconds) {};
  testing::LoopbackHttpServer server([](const testing::SeenRequest&,
                                        testing::LoopbackHttpServer::Connection& c) {
    // The list is valid but holds only a devtools page, so each attempt ends in "not ready", the
    // outcome that is tried again until the attempts run out.
    const std::string body =
        R"([{"type":"page","url":"devtools://devtools/x","webSocketDebuggerUrl":"ws://127.0.0.1:1/x"}])";
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
  });
  auto found = find_cdp_target(static_cast<std::uint16_t>(server.port()), t);
  EXPECT_EQ(found.error(), "Codex 页面尚未就绪（请确认 Codex App 已打开且可见）");
  EXPECT_EQ(server.requests().size(), 20u);
  EXPECT_EQ(server.requests()[0].target, "/json");
}

TEST(CdpPort, ReadyOnlyForATwoHundred) {
  testing::LoopbackHttpServer ok([](const testing::SeenRequest& r,
                                    testing::LoopbackHttpServer::Connection& c) {
    // Success is given for this path alone, so the probe passes only if it asks for /json/version
    // and not for another address on the port.
    c.write(r.target == "/json/version" ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"
                                        : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  testing::LoopbackHttpServer missing(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) {
        c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      });
  // This handler writes no response itself, so an open port by itself must not count as ready: the
  // probe has to give up on its own and return false.
  testing::LoopbackHttpServer slow(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) { c.hold(); });
  EXPECT_TRUE(cdp_port_ready(static_cast<std::uint16_t>(ok.port()), {}));
  EXPECT_FALSE(cdp_port_ready(static_cast<std::uint16_t>(missing.port()), {}));
  EXPECT_FALSE(cdp_port_ready(static_cast<std::uint16_t>(slow.port()), {}));
}

}  // namespace
}  // namespace lumenhold::smart_control
