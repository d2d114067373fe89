#include "smart_control/service.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "codex_toolbox/state_store.h"
#include "foundation/ascii.h"
#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "net/http_server.h"
#include "net/http_takeover.h"
#include "net/loopback_guard.h"
#include "platform/network.h"
#include "smart_control/channel_parts.h"
#include "smart_control/control_state.h"
#include "smart_control/protocol.h"

namespace lumenhold::smart_control {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using net::HttpAnswer;
using net::HttpRequestHead;

// Held by shared_ptr from the service and from each Session, because a session's last handler may
// still lower the counters after the service object has let go of them.
struct LocalControlService::State {
  // Guards server and url. The counters are atomic, so sessions update them without taking it.
  mutable std::mutex mutex;
  std::unique_ptr<net::HttpServer> server;
  std::string url;
  std::size_t in_flight_limit = kControlInFlightLimit;
  // Bytes of unfinished and unhandled messages held by every session together.
  std::atomic<std::size_t> in_flight_bytes{0};
  std::atomic<std::size_t> open_sessions{0};
};

namespace {

using ServiceState = LocalControlService::State;

constexpr const char* kChannelPath = "/backend-api/wham/remote/control/server";
constexpr const char* kEnrollPath = "/backend-api/wham/remote/control/server/enroll";
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// A message is read in pieces of this size, so the bytes held across every
// connection are counted as they arrive.
constexpr std::size_t kReadPiece = 1024 * 1024;

constexpr std::size_t kFrameLogChars = 240;

// The final true is passed for every answer built here, as it is for the OPTIONS answer in route.
HttpAnswer json_answer(unsigned status, const std::string& body) {
  return HttpAnswer{status, {{"Content-Type", "application/json; charset=utf-8"}}, body, true};
}

HttpAnswer control_json_response(unsigned status, const Json& value) {
  return json_answer(status, compact_json(value));
}

// The path below "/<secret>", or nullopt when the first segment is not the secret.
std::optional<std::string> route_path(std::string_view path, const std::string& secret) {
  // With the secret "abc", "/abc/api/status" gives "/api/status", and both "/abc" and "/abc/" give
  // "/". "/abcd/x" fails, since the whole first segment is compared.
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  const auto slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  if (!net::secret_matches(first, secret)) return std::nullopt;
  if (slash == std::string_view::npos) return std::string("/");
  return std::string(path.substr(slash));
}

// The header's case is ignored but word is taken as is, so callers must pass it in lower case. A
// substring match is enough because Connection may be a list such as "keep-alive, Upgrade".
bool contains_lower(std::optional<std::string_view> header, std::string_view word) {
  return header && foundation::ascii_lower(*header).find(word) != std::string::npos;
}

// Used twice: check_head uses it to pick the requests whose handshake must be well formed, and
// takes_over uses it to pick those that leave HTTP. Sharing one test keeps the two decisions in
// step. The key only has to be present here.
bool is_upgrade(const HttpRequestHead& head, const std::string& secret) {
  const auto path = route_path(head.path(), secret);
  return head.method == "GET" && path && *path == kChannelPath &&
         contains_lower(head.header("upgrade"), "websocket") &&
         contains_lower(head.header("connection"), "upgrade") &&
         head.header("sec-websocket-key").has_value();
}

// RFC 6455 4.1: an upgrade is an HTTP/1.1 request with one key, 16 bytes in
// Base64.
bool upgrade_well_formed(const HttpRequestHead& head) {
  // Counted by hand because header() yields a single value and would not show a repeated key.
  std::size_t keys = 0;
  for (const auto& [name, value] : head.headers)
    if (foundation::equals_ignoring_ascii_case(name, "sec-websocket-key")) ++keys;
  auto key = foundation::base64_decode(head.header("sec-websocket-key").value_or(""));
  // version holds major and minor as two digits, so 11 is HTTP/1.1. Sixteen bytes are 24 Base64
  // characters with the padding.
  return head.version >= 11 && keys == 1 && key && key->size() == 16;
}

Json status_object(ControlChannel& channel) {
  // Read once, so that connected, message and ready agree even if a session opens or closes while
  // the object is built.
  const bool connected = channel.connected().load();
  // The dump and parse carry the value over into this file's Json type.
  Json client = Json::parse(to_json(channel.client().snapshot()).dump());
  const auto last = channel.events().last();
  Json o = Json::object();
  o["approvals"] = json_array_from_approvals(channel.approvals().pending());
  o["available"] = true;
  o["client"] = client;
  o["connected"] = connected;
  o["lastEvent"] = last ? Json::parse(to_json(*last).dump()) : Json(nullptr);
  o["message"] = connected ? "Codex 已连接 Lumenhold 本机控制服务。"
                           : "Lumenhold 本机控制服务已启动，等待 Codex remote-control 连接。";
  o["ok"] = true;
  // An open socket alone is not ready: the client snapshot must also say initialized, and a
  // snapshot without that field counts as false.
  o["ready"] = connected && client.value("initialized", false);
  o["service"] = "lumenhold-control";
  o["time"] = foundation::now_millis_string();
  return o;
}

HttpAnswer not_found(std::string_view path) {
  return control_json_response(
      404, Json{{"error", "not_found"}, {"ok", false}, {"path", std::string(path)}});
}

// path is what route_path left below the secret, so a 404 from here does not repeat the secret to
// the caller. A known path with another method also ends in that 404, while OPTIONS gets 204 on
// every path.
HttpAnswer route(ControlChannel& channel, const HttpRequestHead& head, const std::string& path) {
  const std::string& m = head.method;
  if (m == "GET") {
    if (path == "/api/status")
      return control_json_response(200, Json{{"ok", true},
                                             {"running", true},
                                             {"service", "lumenhold-control"},
                                             {"time", foundation::now_millis_string()}});
    if (path == "/api/remote-control/status")
      return control_json_response(200, status_object(channel));
    // Reached by a GET that lacks the upgrade headers. The connected value here is fixed; the live
    // one comes from /api/remote-control/status.
    if (path == kChannelPath)
      return control_json_response(
          200, Json{{"connected", false},
                    {"message", "Lumenhold 本机控制服务已就绪，当前轻量接口用于状态探测。"},
                    {"ok", true}});
    return not_found(path);
  }
  if (m == "POST" && path == kEnrollPath)
    return control_json_response(
        200,
        Json{{"message",
              "Lumenhold 已收到 Codex remote-control enroll "
              "请求，完整双向协议将在控制通道建立后接管。"},
             {"ok", true},
             {"server", {{"id", "lumenhold-local-control"}, {"name", "Lumenhold Local Control"}}}});
  if (m == "OPTIONS")
    return HttpAnswer{204, {{"Content-Type", "text/plain; charset=utf-8"}}, "", true};
  return not_found(path);
}

// Returns the refusal, or nullopt to let the request go on. Host and Origin come before the path,
// so a request from a foreign origin gets 403 whether or not its secret is right.
std::optional<HttpAnswer> check_head(const HttpRequestHead& head, const net::LoopbackGuard& guard,
                                     const std::string& secret) {
  if (!guard.host_allowed(head.header("host")))
    return json_answer(403, R"({"ok":false,"error":"forbidden_host"})");
  if (!guard.origin_allowed(head.header("origin")))
    return json_answer(403, R"({"ok":false,"error":"forbidden_origin"})");
  if (!route_path(head.path(), secret)) return not_found(head.path());
  if (is_upgrade(head, secret) && !upgrade_well_formed(head))
    return json_answer(400, R"({"ok":false,"error":"bad_websocket_handshake"})");
  return std::nullopt;
}

std::string frame_log_preview(std::string_view text) {
  std::string cut = foundation::truncate_chars(text, kFrameLogChars);
  // A smaller byte size means something was cut, and only then is the ellipsis added.
  if (cut.size() < text.size()) cut += "…";
  return cut;
}

std::string read_failure_text(const boost::system::error_code& ec) {
  if (ec == websocket::error::message_too_big) return "WebSocket 分片消息过大";
  return "读取 WebSocket 帧失败: " + ec.message();
}

// Ends that are not worth a warning: the peer closed or dropped the connection, or this side's
// close() cancelled the read.
bool quiet_end(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

// RFC 6455 7.4: the codes a Close frame may carry.
bool close_code_allowed(unsigned code) {
  // 1004 to 1006 fall in the gap because they are reserved, and 1005 and 1006 may not be sent in a
  // frame at all. So 1001 and 3000 pass, while 1005, 2000 and 5000 do not.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

// A server's Close frame with 1002, "protocol error".
constexpr std::string_view kProtocolErrorClose("\x88\x02\x03\xea", 4);

// One Codex WebSocket. Everything below runs on the connection's strand;
// send_text is the only member other threads call.
class Session final : public ChannelWriter, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::string service_url, ControlChannel& channel,
          std::shared_ptr<ServiceState> service)
      : ws_(std::move(socket)),
        idle_timer_(ws_.get_executor()),
        write_timer_(ws_.get_executor()),
        service_url_(std::move(service_url)),
        channel_(channel),
        service_(std::move(service)),
        timings_(channel.timings()) {}

  // Balances the increment that take_over made before constructing the session. The release
  // subtracts nothing if close() already ran, since held_ is then 0.
  ~Session() override {
    release_in_flight();
    service_->open_sessions.fetch_sub(1);
  }

  // The server has already consumed the request head, so the caller passes it rebuilt, and early
  // holds bytes that arrived after it. Joined, they let Beast parse the handshake as if it had
  // read the socket itself.
  void start(std::string request_text, std::string early) {
    request_text += early;
    // Beast's timeout covers the handshake only. Its idle timeout and keep-alive pings are off
    // because arm_idle and on_idle do that work at protocol level.
    ws_.set_option(
        websocket::stream_base::timeout{timings_.head, websocket::stream_base::none(), false});
    // The handshake's lines in their order: Upgrade, Connection, Accept.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      if (res.result() != boost::beast::http::status::switching_protocols) return;
      // Copied before the erase, which frees the field the value lives in. Setting it again
      // appends it after Connection.
      const std::string accept(res[boost::beast::http::field::sec_websocket_accept]);
      res.erase(boost::beast::http::field::sec_websocket_accept);
      res.set(boost::beast::http::field::connection, "Upgrade");
      res.set(boost::beast::http::field::sec_websocket_accept, accept);
    }));
    ws_.read_message_max(kMessageLimit);
    ws_.auto_fragment(false);
    // Captures a plain this: the callback lives inside ws_, and a shared_ptr there would keep the
    // session alive forever. Beast calls it while a read is in progress, so pings and pongs count
    // as activity just as messages do.
    ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
      if (kind == websocket::frame_type::close) return on_close_frame();
      idle_count_ = 0;
      arm_idle();
    });
    request_ = std::move(request_text);
    ws_.async_accept(
        asio::buffer(request_),
        [self = shared_from_this()](const boost::system::error_code& ec) { self->on_accept(ec); });
  }

  // Without wait, Ok means only that the text was posted, and later failures are not reported.
  // With wait, the calling thread blocks until on_written or fail_writes settles the promise, so
  // it must not be on this strand: the posted enqueue could not run until the wait timed out.
  Status send_text(std::string text, bool wait) override {
    if (!wait) {
      asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        self->enqueue(std::move(text), nullptr);
      });
      return Ok();
    }
    auto done = std::make_shared<std::promise<Status>>();
    auto result = done->get_future();
    asio::post(ws_.get_executor(),
               [self = shared_from_this(), text = std::move(text), done]() mutable {
                 self->enqueue(std::move(text), std::move(done));
               });
    // The frame's own wait closes the connection; this only covers a server
    // that stopped running its handlers.
    if (result.wait_for(timings_.send + std::chrono::seconds(2)) != std::future_status::ready)
      return Err("发送超时");
    try {
      return result.get();
    } catch (const std::future_error&) {
      return Err("连接已关闭");
    }
  }

 private:
  struct Pending {
    std::string text;
    std::shared_ptr<std::promise<Status>> done;
  };

  void on_accept(const boost::system::error_code& ec) {
    request_.clear();
    if (ec) {
      foundation::log_warn("[smart-control] request failed: 写入 WebSocket 握手响应失败: " +
                           ec.message());
      // No read or timer has been started, so the session ends when this handler drops its
      // pointer. generation_ is still 0 and the channel was never touched.
      closed_ = true;
      return;
    }
    channel_.connected().store(true);
    channel_.reset();
    // fetch_add returns the old value, so the sum is this session's own number. From here an
    // earlier session's number is out of date, and its close() leaves the channel alone.
    generation_ = channel_.generation().fetch_add(1) + 1;
    // Has to precede the ping below, which reaches this connection through the installed writer.
    channel_.install_writer(shared_from_this(), generation_);
    channel_.record_status({service_url_, "高级控制通道已连接",
                            "Codex 已建立 remote-control WebSocket，等待协议事件。",
                            foundation::now_millis_string(), true, true});
    {
      // This runs on the strand, where a send that waited for its own write could not finish. The
      // same holds in on_read and on_idle.
      ChannelThreadScope scope;
      (void)channel_.send(channel_.client().ping());
    }
    arm_idle();
    read();
  }

  // Beast fails the codes below 3000 that RFC 6455 7.4 leaves unused with
  // 1002 itself, but echoes any from 5000 up. Such a close is answered
  // here with 1002 and the sending side shut, so that Beast's echo finds it
  // shut and ends the read. A message of ours being written goes first:
  // Beast's echo waits for it as well, and resumes only after on_written.
  void on_close_frame() {
    const unsigned code = ws_.reason().code;
    // A Close frame without a code is valid, and Beast answers it like one with an allowed code.
    if (code == websocket::close_code::none || close_code_allowed(code)) return;
    // Raw bytes sent now could land in the middle of the frame being written, so on_written does
    // it once that frame is out.
    if (writing_) {
      refuse_close_ = true;
      return;
    }
    refuse_close();
  }

  void refuse_close() {
    refuse_close_ = false;
    auto& socket = boost::beast::get_lowest_layer(ws_);
    platform::send_without_waiting(socket.native_handle(), kProtocolErrorClose);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void read() {
    // Appends to buffer_ and may complete before the message does. The handler's shared_ptr keeps
    // the session alive while the read is pending.
    ws_.async_read_some(buffer_, kReadPiece,
                        [self = shared_from_this()](const boost::system::error_code& ec,
                                                    std::size_t) { self->on_read(ec); });
  }

  // Counts the message's bytes held now against the limit of all sessions.
  bool hold_in_flight() {
    const std::size_t now = buffer_.size();
    // Adds only the growth: if buffer_ goes from 1 MiB to 1.5 MiB, 0.5 MiB is added. held_ is
    // raised before the limit is tested, so a refused session still gives back what it added. At
    // the default limit two sessions may hold 64 MiB each, and the next byte of a third closes
    // that third one.
    if (now <= held_) return true;
    const std::size_t grown = now - held_;
    held_ = now;
    return service_->in_flight_bytes.fetch_add(grown) + grown <= service_->in_flight_limit;
  }

  void release_in_flight() {
    service_->in_flight_bytes.fetch_sub(held_);
    held_ = 0;
  }

  void on_read(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      if (!quiet_end(ec))
        foundation::log_warn("[smart-control][ws] frame read failed: " + read_failure_text(ec));
      return close();
    }
    idle_count_ = 0;
    arm_idle();
    // Comes before the message-done test so that a message's last piece is counted too, and stays
    // counted while the channel handles it.
    if (!hold_in_flight()) {
      foundation::log_warn("[smart-control][ws] 所有连接未处理完的消息超过上限，已关闭此连接");
      return close();
    }
    // Keeps the pieces in buffer_ until the final one. Binary and blank messages are gathered and
    // counted the same way but then dropped.
    if (!ws_.is_message_done()) return read();
    if (ws_.got_text()) {
      const std::string text = boost::beast::buffers_to_string(buffer_.data());
      if (!foundation::trim(text).empty()) {
        foundation::log_info("[smart-control][ws] received frame: " + frame_log_preview(text));
        ChannelThreadScope scope;
        // An exception leaving this handler would skip the next read and escape into the server's
        // thread. One bad message therefore costs a log line, not the connection.
        try {
          channel_.handle_server_message(text);
        } catch (const std::exception& e) {
          foundation::log_warn(std::string("[smart-control][ws] 处理消息出错: ") + e.what());
        }
      }
    }
    // Empties the buffer before the count is released, so the next hold_in_flight measures from
    // zero on both sides.
    buffer_.consume(buffer_.size());
    release_in_flight();
    read();
  }

  void arm_idle() {
    // Moving the expiry cancels a pending wait, but a handler that is already queued still runs
    // without an error. The number it captured no longer matches, so it does nothing.
    const std::uint64_t generation = ++idle_generation_;
    idle_timer_.expires_after(timings_.read_idle);
    idle_timer_.async_wait(
        [self = shared_from_this(), generation](const boost::system::error_code& ec) {
          if (ec || self->closed_ || generation != self->idle_generation_) return;
          self->on_idle();
        });
  }

  void on_idle() {
    // With idle_pings at 2, the first two silent periods each send a ping and the third closes,
    // three read_idle periods in all. Any frame received in between sets the count back to 0.
    if (idle_count_ >= timings_.idle_pings) {
      foundation::log_info("[smart-control][ws] 持续 90s 无活动，主动关闭连接");
      return close();
    }
    ++idle_count_;
    {
      ChannelThreadScope scope;
      (void)channel_.send(channel_.client().ping());
    }
    arm_idle();
  }

  // Runs on the strand. A text that arrives after close() is refused at once, so a waiting sender
  // does not sit out its timeout.
  void enqueue(std::string text, std::shared_ptr<std::promise<Status>> done) {
    if (closed_) {
      if (done) done->set_value(Err("连接已关闭"));
      return;
    }
    queue_.push_back({std::move(text), std::move(done)});
    // While a write is running, on_written picks up the new entry. Beast allows one outstanding
    // write per stream.
    if (!writing_) write_next();
  }

  // Sends the front entry and leaves it in the queue, because the write reads its text until it
  // completes. Appending to a deque does not move existing entries.
  void write_next() {
    if (closed_ || queue_.empty()) return;
    writing_ = true;
    const std::uint64_t generation = ++write_generation_;
    write_timer_.expires_after(timings_.send);
    write_timer_.async_wait(
        [self = shared_from_this(), generation](const boost::system::error_code& ec) {
          if (ec || self->closed_ || generation != self->write_generation_) return;
          // Called ahead of close() so that waiting senders learn of the timeout; close() would
          // give them its own general text.
          self->fail_writes("发送超时（" + std::to_string(self->timings_.send.count()) + " ms）");
          self->close();
        });
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front().text),
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                      self->on_written(ec);
                    });
  }

  void on_written(const boost::system::error_code& ec) {
    // Makes a timeout handler that is already queued stale, which cancel() alone cannot do.
    ++write_generation_;
    write_timer_.cancel();
    writing_ = false;
    if (refuse_close_) refuse_close();
    // Must come before front(), since close() has emptied the queue.
    if (closed_) return;
    if (ec) {
      fail_writes(ec.message());
      return close();
    }
    Pending sent = std::move(queue_.front());
    queue_.pop_front();
    // Ok tells the sender that the frame was written to the socket, not that Codex has handled it.
    if (sent.done) sent.done->set_value(Ok());
    write_next();
  }

  void fail_writes(const std::string& cause) {
    for (Pending& p : queue_)
      if (p.done) p.done->set_value(Err(cause));
    // A promise can be set only once, so the settled entries must go before another call meets
    // them.
    queue_.clear();
  }

  // Can be called from any failing step; only the first call acts. Closing the socket makes the
  // outstanding operations complete with an error, and their handlers then see closed_ and stop.
  void close() {
    if (closed_) return;
    closed_ = true;
    idle_timer_.cancel();
    write_timer_.cancel();
    fail_writes("连接已关闭");
    release_in_flight();
    buffer_.clear();
    buffer_.shrink_to_fit();
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(ws_);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // If this session has number 4 and a newer one was accepted as 5, the channel belongs to the
    // newer one and is left connected. stop() raises the number for the same effect.
    if (generation_ != 0 && channel_.generation().load() == generation_) {
      channel_.connected().store(false);
      channel_.remove_writer(generation_);
    }
  }

  // Declared before the timers because their initializers take its executor.
  websocket::stream<tcp::socket> ws_;
  asio::steady_timer idle_timer_;
  asio::steady_timer write_timer_;
  boost::beast::flat_buffer buffer_;
  std::string request_;
  std::string service_url_;
  // A plain reference: the channel must outlive every session.
  ControlChannel& channel_;
  std::shared_ptr<ServiceState> service_;
  Timings timings_;
  std::deque<Pending> queue_;
  bool writing_ = false;
  bool refuse_close_ = false;  // a close to answer with 1002 once the write ends
  bool closed_ = false;
  unsigned idle_count_ = 0;
  std::size_t held_ = 0;  // of buffer_, counted in the service's in_flight_bytes
  // 0 until the handshake succeeds; close() then has nothing to undo in the channel.
  std::uint64_t generation_ = 0;
  std::uint64_t idle_generation_ = 0;
  std::uint64_t write_generation_ = 0;
};

// The version is always written as HTTP/1.1, which fits because check_head refuses an upgrade with
// a lower one.
std::string request_text(const HttpRequestHead& head) {
  std::string out = head.method + " " + head.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : head.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

// Without a backend_url the stored one stays, so a failed start keeps the configured address. A
// failure to save is ignored and does not affect the service.
void record_service_state(std::string_view status, std::string detail,
                          std::optional<std::string> backend_url) {
  (void)codex_toolbox::update_toolbox_state([&](codex_toolbox::ToolboxState& state) -> Status {
    auto& remote = state.mobile_remote;
    if (backend_url) remote.remote_control_backend_url = *backend_url;
    remote.remote_control_status = std::string(status);
    remote.remote_control_detail = std::move(detail);
    remote.remote_control_connected = false;
    return Ok();
  });
}

}  // namespace

LocalControlService::LocalControlService(ControlChannel& channel, std::size_t in_flight_limit)
    : channel_(channel), state_(std::make_shared<State>()) {
  state_->in_flight_limit = in_flight_limit == 0 ? kControlInFlightLimit : in_flight_limit;
}

LocalControlService::~LocalControlService() { stop(); }

// Holds the mutex through the bind and the state update, so two callers cannot both start a
// server. After a failure s.server stays empty and a later call tries again.
void LocalControlService::ensure(std::string_view configured_url) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.server) return;
  channel_.reset_status_cache();
  const std::string url = normalize_local_control_url(configured_url);
  std::string address = local_control_bind_address(url);
  foundation::log_info("[smart-control] starting local service at " + address);
  // Copied into the handlers below, so a running server keeps the secret it started with.
  const std::string secret = channel_.secret();
  const Timings t = channel_.timings();

  net::HttpServerOptions o;
  o.name = "smart-control";
  o.host = "127.0.0.1";
  o.port = static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1)));
  o.threads = 2;
  o.max_connections = kMaxControlConnections;
  o.head_timeout = t.head;
  o.idle_timeout = t.head;
  o.body_limit = kBodyLimit;
  // The port is known once bound (a configured 0 picks one); until then no
  // Host passes.
  auto bound_port = std::make_shared<std::atomic<std::uint16_t>>(0);
  o.check_head = [secret, bound_port](const HttpRequestHead& head) {
    const net::LoopbackGuard guard("127.0.0.1", bound_port->load(), net::OriginRule::kNone);
    return check_head(head, guard, secret);
  };
  // The handlers capture the channel itself, not this. stop() destroys the server, and them with
  // it, before the service goes.
  ControlChannel& channel = channel_;
  o.handle = [secret, &channel](net::ExchangePtr ex) {
    const auto path = route_path(ex->head().path(), secret);
    ex->respond(path ? route(channel, ex->head(), *path) : not_found(ex->head().path()));
  };
  o.takes_over = [secret](const HttpRequestHead& head) { return is_upgrade(head, secret); };
  o.take_over = [url, &channel, service = state_](net::TakenConnection&& taken) {
    // Sessions count against the same cap as requests; past it the
    // connection is closed unanswered.
    if (service->open_sessions.fetch_add(1) >= kMaxControlConnections) {
      service->open_sessions.fetch_sub(1);
      boost::system::error_code ignored;
      taken.socket.close(ignored);
      return;
    }
    auto session = std::make_shared<Session>(std::move(taken.socket), url, channel, service);
    session->start(request_text(taken.head), std::move(taken.buffered));
  };
  o.refusal = [](unsigned status, std::string_view reason) {
    return json_answer(status, compact_json(Json{{"error", std::string(reason)}, {"ok", false}}));
  };

  auto started = net::HttpServer::start(std::move(o));
  if (!started) {
    foundation::log_warn("[smart-control] bind failed at " + address + ": " + started.error());
    record_service_state("高级控制服务启动失败", "监听 " + address + " 失败：" + started.error(),
                         std::nullopt);
    return;
  }
  s.server = std::move(started).value();
  bound_port->store(s.server->port());
  s.url = url;
  address = "127.0.0.1:" + std::to_string(s.server->port());
  record_service_state("高级控制服务已启动", "正在监听 " + address + "，等待 Codex 连接。", url);
}

// Takes the server out under the lock but destroys it outside, so running() and port() can answer
// while connections wind down. A second caller finds nothing to stop and returns.
void LocalControlService::stop() {
  std::unique_ptr<net::HttpServer> server;
  {
    std::lock_guard lock(state_->mutex);
    channel_.reset_status_cache();
    server = std::move(state_->server);
  }
  if (!server) return;
  // The channel goes with the server: no send may reach a stopped connection.
  channel_.generation().fetch_add(1);
  // Together with the new generation this happens before server.reset(), so sessions closing
  // during the reset no longer own the channel and do not change it.
  channel_.connected().store(false);
  channel_.detach_writer();
  server.reset();
  foundation::log_info("[smart-control] local service stopped");
}

std::size_t LocalControlService::in_flight_bytes() const { return state_->in_flight_bytes.load(); }

std::size_t LocalControlService::session_count_for_tests() const {
  return state_->open_sessions.load();
}

// Takes the same mutex as ensure(), so a call made during a start waits for its outcome.
bool LocalControlService::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->server != nullptr;
}

std::optional<std::uint16_t> LocalControlService::port() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->server) return std::nullopt;
  return state_->server->port();
}

}  // namespace lumenhold::smart_control
