/*
 * Serves one client connection with blocking reads and writes: a loop reads a request's header,
 * hands the request to a handler and goes round again while the connection may be kept. The
 * handler's body read, its one answer (whole, or an event stream sent in chunks) and its checks
 * for a departed client share the flags of the Connection. Read the body before answering: both
 * kinds of answer keep the connection only when the parser is done. A failed write sets gone and
 * clears keep_alive, which ends the loop.
 */
#include "claude_proxy/internal/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "foundation/ascii.h"
#include "foundation/log.h"

namespace lumenhold::claude_proxy {

namespace http = boost::beast::http;
namespace net = boost::asio;
using internal::Connection;

namespace {

// Claude Code sends whole conversations, images included.
constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kGoneCheckEvery = std::chrono::milliseconds(200);

std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

// A parser serves one message, so each request gets a new one. The buffer is left alone, as it may
// already hold the first bytes of the next request; gone and keep_alive belong to the whole
// connection.
void internal::Connection::next_request() {
  parser.emplace();
  parser->body_limit(kBodyLimit);
  parser->header_limit(kHeaderLimit);
  body_read = false;
  answered = false;
}

std::string_view ProxyRequest::method() const { return sv(conn_.parser->get().method_string()); }

std::string_view ProxyRequest::target() const { return sv(conn_.parser->get().target()); }

// "/a/b?x=1" gives "/a/b"; without a '?' find returns npos and substr keeps the whole target.
std::string_view ProxyRequest::path() const {
  const std::string_view t = target();
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> ProxyRequest::header(std::string_view name) const {
  const auto& req = conn_.parser->get();
  for (const auto& field : req)
    if (foundation::equals_ignoring_ascii_case(sv(field.name_string()), name))
      return sv(field.value());
  return std::nullopt;
}

// Reads the body on the first call; later calls return the same view into the parser, which
// next_request ends.
Result<std::string_view> ProxyRequest::read_body() {
  if (!conn_.body_read) {
    boost::beast::error_code ec;
    if (auto expect = header("expect");
        expect && foundation::equals_ignoring_ascii_case(*expect, "100-continue")) {
      // The client may hold its body back until it sees this interim reply, and the read below
      // would then wait for nothing.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(conn_.socket, net::buffer(kContinue.data(), kContinue.size()), ec);
    }
    if (!ec) http::read(conn_.socket, conn_.buffer, *conn_.parser, ec);
    if (ec) {
      // The stream now stands somewhere inside a body, so no further request can be read from it.
      conn_.keep_alive = false;
      return Err(ec.message());
    }
    conn_.body_read = true;
  }
  return std::string_view(conn_.parser->get().body());
}

// The first answer wins: a second call, or one after the event stream has begun, does nothing.
void ProxyRequest::respond(unsigned status, std::string_view content_type, std::string body) {
  if (conn_.answered) return;
  conn_.answered = true;
  http::response<http::string_body> res;
  res.version(conn_.parser->get().version());
  res.result(status);
  if (!content_type.empty())
    res.set(http::field::content_type,
            boost::beast::string_view(content_type.data(), content_type.size()));
  res.keep_alive(conn_.keep_alive && conn_.parser->is_done() && conn_.parser->get().keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  boost::beast::error_code ec;
  http::write(conn_.socket, res, ec);
  if (ec || !res.keep_alive()) conn_.keep_alive = false;
  if (ec) conn_.gone = true;
}

// Writes the head alone; the chunks follow through write_chunk and end_stream. False means another
// answer came first or the write failed.
bool ProxyRequest::begin_event_stream() {
  if (conn_.answered) return false;
  conn_.answered = true;
  http::response<http::empty_body> res;
  res.version(conn_.parser->get().version());
  res.result(http::status::ok);
  res.set(http::field::content_type, "text/event-stream; charset=utf-8");
  res.set(http::field::cache_control, "no-cache");
  res.keep_alive(conn_.keep_alive && conn_.parser->is_done() && conn_.parser->get().keep_alive());
  if (!res.keep_alive()) conn_.keep_alive = false;
  res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  boost::beast::error_code ec;
  http::write_header(conn_.socket, sr, ec);
  if (ec) {
    conn_.gone = true;
    conn_.keep_alive = false;
  }
  return !conn_.gone;
}

bool ProxyRequest::write_chunk(std::string_view bytes) {
  if (conn_.gone) return false;
  // A chunk of size zero would end the chunked body.
  if (bytes.empty()) return true;
  boost::beast::error_code ec;
  net::write(conn_.socket, http::make_chunk(net::const_buffer(bytes.data(), bytes.size())), ec);
  if (ec) {
    conn_.gone = true;
    conn_.keep_alive = false;
  }
  return !conn_.gone;
}

void ProxyRequest::end_stream() {
  if (conn_.gone) return;
  boost::beast::error_code ec;
  // This zero-length chunk marks the end; without it the client would go on waiting on a kept
  // connection.
  net::write(conn_.socket, http::make_chunk_last(), ec);
  if (ec) {
    conn_.gone = true;
    conn_.keep_alive = false;
  }
}

bool ProxyRequest::client_gone() {
  if (conn_.gone) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - conn_.last_gone_check < kGoneCheckEvery) return false;
  conn_.last_gone_check = now;
  char byte;
  // Peeking leaves a byte of a following request in place. Zero means the peer closed its side;
  // EAGAIN only means it is silent.
  const ssize_t n = ::recv(conn_.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    conn_.gone = true;
    conn_.keep_alive = false;
  }
  return conn_.gone;
}

bool ProxyRequest::answered() const { return conn_.answered; }

void internal::serve_connection(Connection& conn, void (*handle)(ProxyRequest&)) {
  boost::beast::error_code ec;
  // Small stream chunks go out at once instead of waiting to be merged.
  conn.socket.set_option(net::ip::tcp::no_delay(true), ec);
  while (conn.keep_alive) {
    conn.next_request();
    http::read_header(conn.socket, conn.buffer, *conn.parser, ec);
    if (ec) break;
    ProxyRequest request(conn);
    try {
      handle(request);
    } catch (const std::exception& e) {
      foundation::log_error(std::string("[claude-proxy] 处理请求时出错：") + e.what());
    } catch (...) {
      foundation::log_error("[claude-proxy] 处理请求时出错");
    }
    if (!conn.answered) {
      // Cleared first, so that the 500 itself announces the close.
      conn.keep_alive = false;
      request.respond(500, "", "");
    }
    // A body left unread would be taken for the next request.
    if (!conn.parser->is_done()) break;
  }
  conn.socket.shutdown(net::ip::tcp::socket::shutdown_both, ec);
  conn.socket.close(ec);
}

}  // namespace lumenhold::claude_proxy
