#include "smart_control/cdp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

using foundation::Json;

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A DevTools endpoint on a raw socket: one connection, its handshake head
// read, then `script` talks frames with the client.
class RawCdpServer {
 public:
  using Script = std::function<void(RawCdpServer&)>;
  explicit RawCdpServer(Script script) {
    listener_ = listen_loopback(port_);
    thread_ = std::thread([this, script] {
      fd_ = ::accept(listener_, nullptr, nullptr);
      timeval tv{20, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (head_.size() < 4 || head_.compare(head_.size() - 4, 4, "\r\n\r\n") != 0) {
        char c;
        if (::recv(fd_, &c, 1, 0) != 1) return;
        head_.push_back(c);
      }
      script(*this);
    });
  }
  ~RawCdpServer() {
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  std::string url(const std::string& path = "/devtools/page/A") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string& head() const { return head_; }
  void write(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void accept_upgrade() { write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"); }
  void frame(std::uint8_t opcode, std::string_view payload) {
    std::string f(1, static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      f.push_back(static_cast<char>(payload.size()));
    } else {
      f.push_back(126);
      f.push_back(static_cast<char>(payload.size() >> 8));
      f.push_back(static_cast<char>(payload.size() & 0xff));
    }
    write(f + std::string(payload));
  }
  void text(const std::string& t) { frame(0x1, t); }
  struct Frame {
    std::uint8_t opcode = 0;
    bool masked = false;
    std::string payload;
  };
  Frame read_frame() {
    Frame f;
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
    f.opcode = h[0] & 0x0f;
    f.masked = (h[1] & 0x80) != 0;
    std::uint64_t n = h[1] & 0x7f;
    if (n >= 126) {
      const std::string l = bytes(n == 126 ? 2 : 8);
      n = 0;
      for (char c : l) n = (n << 8) | static_cast<std::uint8_t>(c);
    }
    const std::string key = bytes(4);
    f.payload = bytes(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i % 4];
    return f;
  }
  // The next command; a keep-alive ping the client sent while it waited is
  // passed over.
  Json read_command() {
    Frame f = read_frame();
    while (f.opcode == 0x9) f = read_frame();
    return platform::parse_json_limited<Json>(f.payload);
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string head_;
  std::thread thread_;
};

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
      EXPECT_EQ(cdp_connect(c.url, {}).error(), c.error);
      continue;
    }
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
}

TEST(CdpFrame, LengthFormsAndMasking) {
  for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u}) {
    const std::string payload(n, 'x');
    const std::string f = cdp_client_frame(0x1, payload);
    const std::size_t header = n < 126 ? 2 : n < 65536 ? 4 : 10;
    ASSERT_EQ(f.size(), header + 4 + n) << n;
    EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 0x81);
    const std::uint8_t code = static_cast<std::uint8_t>(f[1]);
    EXPECT_EQ(code, 0x80 | (n < 126 ? n : n < 65536 ? 126 : 127)) << n;
    std::string unmasked = f.substr(header + 4);
    for (std::size_t i = 0; i < n; ++i) unmasked[i] ^= f[header + i % 4];
    EXPECT_EQ(unmasked, payload);
  }
  EXPECT_EQ(cdp_client_frame(0x9, {}).size(), 6u);
}

TEST(CdpConnect, TheHandshakeAndARefusedHead) {
  RawCdpServer refusing([](RawCdpServer& s) { s.write("HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n"); });
  auto c = cdp_connect(refusing.url("/devtools/page/ABC"), {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "WebSocket 握手失败: HTTP/1.1 403 Forbidden");
}

TEST(CdpCommand, AnswersEventsPingsAndErrors) {
  std::vector<Json> commands;
  RawCdpServer::Frame pong;
  RawCdpServer server([&](RawCdpServer& s) {
    s.accept_upgrade();
    commands.push_back(s.read_command());
    s.text(R"({"method":"Runtime.executionContextCreated","params":{}})");
    s.frame(0x9, std::string(200, 'p'));
    pong = s.read_frame();
    s.text(R"({"id":7,"result":{"no":1}})");
    s.text(R"({"id":1.0,"result":{"no":2}})");
    s.text(R"({"id":1,"result":{"value":"one"}})");
    commands.push_back(s.read_command());
    s.text(R"({"id":2})");
    commands.push_back(s.read_command());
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

  const std::string port = server.url().substr(std::string("ws://127.0.0.1:").size(), 5);
  EXPECT_EQ(server.head().rfind("GET /devtools/page/A HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
  EXPECT_NE(server.head().find("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "),
            std::string::npos);
  EXPECT_NE(server.head().find("Sec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].dump(), R"({"id":1,"method":"Runtime.enable","params":{}})");
  EXPECT_EQ(commands[1]["id"], 2);
  EXPECT_EQ(pong.opcode, 0xA);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, std::string(125, 'p'));
}

TEST(CdpCommand, SilencePingsThenGivesUp) {
  // The idle time runs on the server's clock: none passes until it has had
  // its pings and answered, then the second command's silence outlasts it.
  // The clock moves at the first ping after that command, when the client
  // has its deadline.
  std::atomic<std::int64_t> clock{0};
  DeliveryTimings t;
  t.cdp_read = milliseconds(40);
  t.cdp_idle = milliseconds(400);
  t.now = [&clock] { return milliseconds(clock.load()); };
  int pings = 0;
  RawCdpServer server([&](RawCdpServer& s) {
    s.accept_upgrade();
    (void)s.read_command();
    // Two keep-alive pings prove the wait goes on; then an answer.
    while (pings < 2 && s.read_frame().opcode == 0x9) ++pings;
    s.text(R"({"id":1,"result":{}})");
    (void)s.read_command();
    while (s.read_frame().opcode == 0x9) clock = 1000;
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

TEST(CdpCommand, TalksToARealWebSocketServer) {
  namespace net = boost::asio;
  namespace websocket = boost::beast::websocket;
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    websocket::stream<net::ip::tcp::socket> ws(acceptor.accept());
    ws.accept();
    for (int i = 0; i < 2; ++i) {
      boost::beast::flat_buffer buffer;
      ws.read(buffer);
      const Json command =
          platform::parse_json_limited<Json>(boost::beast::buffers_to_string(buffer.data()));
      ws.text(true);
      ws.write(net::buffer(
          Json({{"id", command["id"]}, {"result", {{"method", command["method"]}}}}).dump()));
    }
  });
  auto c = cdp_connect("ws://localhost:" + std::to_string(port) + "/devtools/page/X", {});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*cdp_send_command(*c, "Runtime.enable", Json::object()))["method"], "Runtime.enable");
  EXPECT_EQ((*cdp_send_command(*c, "Runtime.evaluate", Json::object()))["method"],
            "Runtime.evaluate");
  server.join();
}

TEST(CdpTarget, ChoiceRules) {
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
    const std::string got = chosen ? chosen->substr(chosen->rfind('/') + 1) : chosen.error();
    EXPECT_EQ(got, c.chosen) << c.name;
  }
  EXPECT_EQ(choose_cdp_target("{", 9229).error().rfind("解析 Codex target 列表失败: ", 0), 0u);
}

TEST(CdpTarget, TwentyAttemptsThenTheHint) {
  DeliveryTimings t;
  t.sleep = [](milliseconds) {};
  testing::LoopbackHttpServer server([](const testing::SeenRequest&,
                                        testing::LoopbackHttpServer::Connection& c) {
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
    c.write(r.target == "/json/version" ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"
                                        : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  testing::LoopbackHttpServer missing(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) {
        c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      });
  testing::LoopbackHttpServer slow(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) { c.hold(); });
  EXPECT_TRUE(cdp_port_ready(static_cast<std::uint16_t>(ok.port()), {}));
  EXPECT_FALSE(cdp_port_ready(static_cast<std::uint16_t>(missing.port()), {}));
  EXPECT_FALSE(cdp_port_ready(static_cast<std::uint16_t>(slow.port()), {}));
}

}  // namespace
}  // namespace lumenhold::smart_control
