/*
 * Picks a page from the target list of a desktop app's debugging port, opens a WebSocket to it and
 * trades JSON commands over it. The Beast operations are asynchronous but the calls block, because
 * each one runs the connection's private loop until its operation finishes or a timer fires. A
 * caller takes the URL from find_cdp_target, passes it to cdp_connect and then sends commands on
 * the result. Reads, pings and half-received messages live in the heap-held Link, so they carry
 * over from one command to the next.
 */
#include "smart_control/cdp.h"

#include <charconv>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "net/http_client.h"
#include "platform/json_parse.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using beast::error_code;
using foundation::Json;

// The socket, its loop and what each operation in flight left behind. Every
// completion writes here, never into a caller's frame, so a call that gives
// up may leave an operation running.
struct CdpConnection::Link {
  // One operation's state: start() goes before the async call, finish() runs in its completion.
  // `pending` keeps a second operation of the same kind from being launched; `done` stays set
  // until the next start() or until the command loop clears it.
  struct Outcome {
    bool pending = false;
    bool done = false;
    error_code ec;
    void start() {
      pending = true;
      done = false;
      ec = {};
    }
    void finish(const error_code& e) {
      pending = false;
      done = true;
      ec = e;
    }
  };

  // Runs the loop until `until` is done or `wait` has passed (false).
  bool run(const Outcome& until, milliseconds wait) {
    // Numbers this wait so that an earlier timer cannot end it. If wait 1's timer fires just as
    // its read completes, its handler may stay queued with no error; it then runs during wait 2,
    // sees 1 against 2 and leaves `expired` alone.
    const std::uint64_t mine = ++waits;
    timer.expires_after(wait);
    timer.async_wait([this, mine](const error_code& ec) {
      if (!ec && mine == waits) expired = true;
    });
    expired = false;
    // A loop that ran out of work stays stopped, and without this run_one() would return 0 at
    // once.
    io.restart();
    while (!until.done && !expired && io.run_one() > 0) {
    }
    timer.cancel();
    return until.done;
  }

  // The socket shut at once; what was in flight ends with an error.
  void cut() {
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }

  // Declared before the socket and the timer, which refer to it, so it is destroyed after them;
  // handlers still queued are then dropped without being called.
  asio::io_context io{1};
  websocket::stream<tcp::socket> ws{io};
  asio::steady_timer timer{io};
  std::uint64_t waits = 0;
  bool expired = false;
  websocket::response_type answer;  // the upgrade's
  beast::flat_buffer buffer;        // the message being read
  bool inside_message = false;      // buffer holds a message's first frames
  Outcome connect, handshake, write, read, ping;
};

namespace {

constexpr unsigned kMaxCdpMessages = 10000;
// A message is read in pieces of at most this much.
constexpr std::size_t kCdpReadPiece = 64 * 1024;

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || foundation::ascii_lower(host) == "localhost";
}

// Beast holds the version as one number, so 11 splits into `1.1`. The reason phrase is the peer's
// bytes and is made valid UTF-8 before it enters an error text.
std::string status_line(const websocket::response_type& answer) {
  return "HTTP/" + std::to_string(answer.version() / 10) + "." +
         std::to_string(answer.version() % 10) + " " + std::to_string(answer.result_int()) + " " +
         foundation::to_valid_utf8(std::string(answer.reason()));
}

std::string handshake_failure(const error_code& ec, const websocket::response_type& answer) {
  namespace http = beast::http;
  if (ec == websocket::condition::handshake_failed) {
    std::string text = "WebSocket 握手失败: " + status_line(answer);
    // A 101 that is not the upgrade asked for says which field is wrong.
    if (ec != websocket::error::upgrade_declined) text += "（" + ec.message() + "）";
    return text;
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return "WebSocket 握手响应过长";
  if (ec == asio::error::eof || ec == http::error::end_of_stream ||
      ec == http::error::partial_message || ec == asio::error::connection_reset)
    return "WebSocket 握手连接被关闭";
  if (ec == asio::error::broken_pipe) return "发送 WebSocket 握手失败: " + ec.message();
  return "读取 WebSocket 握手响应失败: " + ec.message();
}

std::string read_failure(const error_code& ec, bool inside_message) {
  if (ec == websocket::error::closed) return "CDP WebSocket 已关闭";
  if (ec == websocket::error::message_too_big) return "CDP WebSocket 帧过大";
  // An end of stream between messages is an ordinary close; within a message it falls through to
  // the read failure below.
  if (ec == asio::error::eof && !inside_message) return "CDP 连接已关闭";
  return "读取 CDP 数据失败: " + ec.message();
}

// The upgrade's head as DevTools endpoints have always been sent it: Host,
// Upgrade, Connection, key, version, and nothing else.
void keep_head_order(websocket::request_type& request) {
  namespace http = beast::http;
  // Copied first, since the field's text goes away with the erase. Setting a field places it last,
  // so key and version are taken out and put back to follow Connection.
  const std::string key(request[http::field::sec_websocket_key]);
  request.erase(http::field::sec_websocket_key);
  request.erase(http::field::sec_websocket_version);
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, key);
  request.set(http::field::sec_websocket_version, "13");
}

}  // namespace

Result<CdpUrl> parse_cdp_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (url.substr(0, scheme.size()) != scheme) return Err("仅支持 ws:// 的 CDP 地址");
  std::string_view rest = url.substr(scheme.size());
  CdpUrl parts;
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
  const std::size_t colon = authority.rfind(':');
  parts.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The port counts when all of it is digits that fit 16 bits; `93x` or `70000` leaves the
    // default in place.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
      parts.port = port;
  }
  if (!is_loopback_host(parts.host)) return Err("仅支持本机回环地址的 CDP 地址");
  return parts;
}

CdpConnection::CdpConnection(std::unique_ptr<Link> link, const DeliveryTimings& t)
    : link_(std::move(link)), timings_(t) {}

// The Link stays at its heap address, so handlers that captured a reference to it remain valid
// after the move.
CdpConnection::CdpConnection(CdpConnection&& other) noexcept
    : link_(std::move(other.link_)),
      timings_(std::move(other.timings_)),
      next_id_(other.next_id_) {}

CdpConnection::~CdpConnection() = default;

bool cdp_port_ready(std::uint16_t port, const DeliveryTimings& t) {
  auto client = net::build_loopback_http_client(t.port_probe);
  if (!client) return false;
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  auto response = client->send(request);
  return response && response->status >= 200 && response->status <= 299;
}

Result<std::string> choose_cdp_target(std::string_view body, std::uint16_t port) {
  const Json list = platform::parse_json_limited<Json>(body);
  if (list.is_discarded()) return Err("解析 Codex target 列表失败: 不是有效的 JSON");
  if (!list.is_array()) return Err("Codex 调试端口未返回 target 列表");
  auto text = [](const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::string();
    return foundation::trim(it->get_ref<const std::string&>());
  };
  std::optional<std::string> fallback;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const std::string ws = text(entry, "webSocketDebuggerUrl");
    if (ws.empty() || text(entry, "type") != "page") continue;
    // A target pointing anywhere but the probed loopback port is not the app's.
    auto parts = parse_cdp_url(ws);
    if (!parts || parts->port != port) continue;
    const std::string url = text(entry, "url");
    const std::string title = foundation::ascii_lower(text(entry, "title"));
    if (url.rfind("devtools://", 0) == 0) continue;
    if (url.find("index.html") != std::string::npos || url.rfind("app://", 0) == 0 ||
        title.find("codex") != std::string::npos || title.find("chatgpt") != std::string::npos)
      return ws;
    if (!fallback) fallback = ws;
  }
  if (fallback) return *fallback;
  return Err("Codex 页面尚未就绪");
}

Result<std::string> find_cdp_target(std::uint16_t port, const DeliveryTimings& given) {
  const DeliveryTimings t = with_real_clock(given);
  std::string last;
  for (unsigned attempt = 0; attempt < t.target_attempts; ++attempt) {
    if (attempt > 0) t.sleep(t.target_retry);
    auto client = net::build_loopback_http_client(t.target_list);
    if (!client) {
      last = "创建 CDP HTTP 客户端失败: " + client.error();
      continue;
    }
    net::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/json";
    auto response = client->send(request);
    if (!response) {
      last = "连接 Codex 调试端口失败: " + response.error();
      continue;
    }
    auto chosen = choose_cdp_target(response->body, port);
    if (chosen) return chosen;
    // The latest failure replaces earlier ones and is what the caller sees once the attempts run
    // out.
    last = chosen.error();
  }
  return Err(last + "（请确认 Codex App 已打开且可见）");
}

Result<CdpConnection> cdp_connect(std::string_view url, const DeliveryTimings& given) {
  auto parts = parse_cdp_url(url);
  if (!parts) return std::move(parts).take_error();
  const DeliveryTimings t = with_real_clock(given);
  auto link = std::make_unique<CdpConnection::Link>();
  CdpConnection::Link& l = *link;

  l.connect.start();
  // Goes to the loopback address itself whatever the URL's spelling, so `localhost` needs no name
  // lookup.
  l.ws.next_layer().async_connect({asio::ip::address_v4::loopback(), parts->port},
                                  [&l](const error_code& ec) { l.connect.finish(ec); });
  if (!l.run(l.connect, t.cdp_handshake)) return Err("连接 Codex 调试端口失败: 连接超时");
  if (l.connect.ec) return Err("连接 Codex 调试端口失败: " + l.connect.ec.message());

  // The opening and the closing handshake each within their wait; the
  // silence of an open connection is the command's to judge.
  l.ws.set_option(
      websocket::stream_base::timeout{t.cdp_handshake, websocket::stream_base::none(), false});
  // These settings go in before the handshake: the decorator edits its request, and the size limit
  // holds from the first message.
  l.ws.set_option(websocket::stream_base::decorator(keep_head_order));
  l.ws.read_message_max(kMaxCdpMessage);
  l.ws.auto_fragment(false);
  l.handshake.start();
  l.ws.async_handshake(l.answer, parts->host + ":" + std::to_string(parts->port), parts->path,
                       [&l](const error_code& ec) { l.handshake.finish(ec); });
  if (!l.run(l.handshake, t.cdp_handshake)) return Err("读取 WebSocket 握手响应失败: 等待超时");
  if (l.handshake.ec) return Err(handshake_failure(l.handshake.ec, l.answer));
  l.answer = {};
  return CdpConnection(std::move(link), t);
}

Result<Json> cdp_send_command(CdpConnection& c, std::string_view method, const Json& params) {
  const DeliveryTimings& t = c.timings_;
  CdpConnection::Link& l = *c.link_;
  // Counted up even when the send fails, so no two commands share a number. If command 2 timed
  // out, its late answer arrives while command 3 waits, and 2 against 3 passes it over.
  const std::uint64_t id = ++c.next_id_;
  Json command = Json::object();
  command["id"] = id;
  command["method"] = std::string(method);
  command["params"] = params;
  // Invalid UTF-8 in the parameters becomes replacement characters; the default handler would
  // throw.
  const std::string text = command.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!l.ws.is_open()) return Err("CDP 连接已关闭");

  // One write at a time: a keep-alive ping still going out goes first.
  if (l.ping.pending && !l.run(l.ping, t.cdp_write)) {
    l.cut();
    return Err("发送 CDP ping 失败: 等待超时");
  }
  l.write.start();
  l.ws.text(true);
  l.ws.async_write(asio::buffer(text),
                   [&l](const error_code& ec, std::size_t) { l.write.finish(ec); });
  if (!l.run(l.write, t.cdp_write)) {
    // The write must end before `text` does.
    l.cut();
    while (!l.write.done) l.run(l.write, t.cdp_write);
    return Err("发送 CDP 帧失败: 等待超时");
  }
  if (l.write.ec) return Err("发送 CDP 帧失败: " + l.write.ec.message());

  const std::string m(method);
  // Two limits run together: this one is fixed for the command, the idle one below starts anew
  // with each text message. With 120 s in total and 30 s idle, an event at second 25 moves the
  // idle limit to 55 and leaves the total at 120.
  const milliseconds total_deadline = t.now() + t.cdp_total;
  for (unsigned messages = 0;; ++messages) {
    if (messages >= kMaxCdpMessages) return Err("CDP 命令 " + m + " 等待响应超时");
    const milliseconds idle_deadline = t.now() + t.cdp_idle;
    // One text message: pings are answered by the stream, binary messages
    // are passed over; neither counts.
    std::string payload;
    for (;;) {
      if (t.now() > total_deadline) return Err("CDP 命令 " + m + " 等待响应超过总时限");
      // A read left by an earlier round or an earlier command is waited on again; the stream
      // allows one read at a time.
      if (!l.read.pending) {
        l.read.start();
        l.ws.async_read_some(l.buffer, kCdpReadPiece,
                             [&l](const error_code& ec, std::size_t) { l.read.finish(ec); });
      }
      // Waits in turns of cdp_read so that the deadlines are checked and pings sent between them;
      // a ping's completion also runs inside this wait.
      const bool arrived = l.run(l.read, t.cdp_read);
      if (l.ping.done && l.ping.ec) {
        l.ping.done = false;
        return Err("发送 CDP ping 失败: " + l.ping.ec.message());
      }
      if (!arrived) {
        // A stall inside a message is a fault, not a pause; a closing
        // stream ends within its own handshake wait.
        if (l.inside_message) return Err("读取 CDP 数据失败: 消息中途等待超时");
        if (!l.ws.is_open()) continue;
        if (t.now() > idle_deadline) return Err("等待 CDP 响应超时（Codex 长时间未返回结果）");
        if (!l.ping.pending) {
          l.ping.start();
          l.ws.async_ping({}, [&l](const error_code& ec) { l.ping.finish(ec); });
        }
        continue;
      }
      l.read.done = false;
      if (l.read.ec) {
        // Worded before the reset, because the text depends on whether a message was cut in half.
        const std::string failure = read_failure(l.read.ec, l.inside_message);
        l.inside_message = false;
        l.buffer.clear();
        return Err(failure);
      }
      // A piece may end anywhere in a message. One of 150 KiB takes at least three reads, each
      // adding to the buffer, which is parsed after the last.
      l.inside_message = !l.ws.is_message_done();
      if (l.inside_message) continue;
      const bool is_text = l.ws.got_text();
      payload = beast::buffers_to_string(l.buffer.data());
      l.buffer.clear();
      if (is_text) break;
    }
    const Json answer = platform::parse_json_limited<Json>(payload);
    if (answer.is_discarded() || !answer.is_object()) continue;
    auto it = answer.find("id");
    if (it == answer.end() || !it->is_number_integer()) continue;
    // Compared in the type the number was parsed as: taken as unsigned, an id of -1 would turn
    // into a huge positive number.
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() != id
                                 : it->get<std::int64_t>() != static_cast<std::int64_t>(id))
      continue;
    // An `error` member decides the outcome, even when a `result` is there too.
    if (auto error = answer.find("error"); error != answer.end())
      return Err("CDP 命令 " + m +
                 " 失败: " + error->dump(-1, ' ', false, Json::error_handler_t::replace));
    auto result = answer.find("result");
    return result == answer.end() ? Json() : *result;
  }
}

}  // namespace lumenhold::smart_control
