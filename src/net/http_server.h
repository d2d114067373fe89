// The event-driven HTTP/1.1 server core under every loopback server of the
// program (the serve host, the Claude Code proxy, the Claude Desktop
// gateway inside it and the Codex control service).
//
// A small fixed pool of threads runs every connection, each thread with an
// io_context of its own; no thread per connection. What it refuses, before a handler sees anything:
//   - past `max_connections` open connections: the oldest connection that
//     waits for a request is closed to make room; when every one is busy the
//     newcomer gets 503 and is closed;
//   - a request head not complete within `head_timeout` of its first chance
//     to arrive; a keep-alive connection idle for `idle_timeout`: closed;
//   - bytes that do not begin with a method and a space: closed unanswered;
//   - a request Boost.Beast's parser refuses after that, or one that breaks
//     the rules of net/http_framing.h (a folded line, a bare LF, an
//     empty line before the request line, a control byte in a value or in a
//     chunk extension's quoted string): 400; a version other than 1.0 and
//     1.1: 505; a head whose body length is ambiguous (RFC 9112 6.3: a
//     Transfer-Encoding whose last coding is not exactly chunked, one beside a
//     Content-Length, two different lengths, a length that is no number) or
//     with two Host lines: 400, a coding under the chunks: 501. Each closes
//     the connection, so no body is ever read as the next request;
//   - a request line or header lines over 64 KiB, or over 256 fields: 431; a
//     chunk line over 64 KiB: 400; trailers over 64 KiB: closed; a body longer
//     than `body_limit`: 413, decided on Content-Length before any of the body
//     is read, and while reading a body of unknown length;
//   - a body not complete within `body_timeout` of its head: closed;
//   - bodies past `bodies_limit` all together (those being read and those
//     whose answer is not complete): the largest upload under way is closed
//     to make room, or, when that is the newcomer's own, it gets 503. At the
//     connection cap with no connection waiting, the largest upload gives way
//     to the newcomer too;
//   - whatever `check_head` refuses (the loopback guard belongs there): its
//     answer goes out before any of the body is read.
// Running out of descriptors never closes the port: the accept loop backs off
// and accepts again.
//
// Handlers get the request with its whole body and answer it once, whole or
// as a stream, from any thread. Writes queue on the connection; the queue's
// size is the back-pressure signal for a producer (an upstream transfer).
//
// A client that closes only its sending side after a request (RFC 9112 9.6)
// still gets the answer; the connection closes after it. A client is gone
// when its connection is reset or a write to it fails, or when the kernel's
// socket table shows it closed the whole connection (looked at when its end
// arrives, and four times a second after a half-close); where the table
// cannot be read, `closed_when_unsure` decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace boost::asio {
class io_context;
}

namespace lumenhold::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request as read: method, target and headers; the body once read.
struct HttpRequestHead {
  std::string method;
  std::string target;
  HeaderList headers;  // names as sent
  unsigned version = 11;
  std::optional<std::uint64_t> content_length;

  // The part of the target before "?".
  std::string_view path() const;
  // The first value of a header, names compared without letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpAnswer {
  unsigned status = 200;
  HeaderList headers;  // Content-Length and Connection are the core's
  std::string body;
  bool close = false;  // "Connection: close" and no second request
};

// A connection that leaves HTTP after its head (a WebSocket upgrade); the
// type is complete in net/http_takeover.h.
struct TakenConnection;

enum class StreamFraming {
  kChunked,     // keep-alive after the last chunk (plain close for HTTP/1.0)
  kUntilClose,  // raw bytes, the connection ends with the stream
};

// One request being answered. Every member may be called from any thread;
// calls after the answer is complete, or once the client is gone, do nothing.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  virtual const HttpRequestHead& head() const = 0;
  virtual const std::string& body() const = 0;

  // A whole answer. For HEAD the body is not sent; its length is.
  virtual void respond(HttpAnswer answer) = 0;

  // A streamed answer: the head now, then `write` pieces, then `end_stream`.
  virtual void begin_stream(unsigned status, HeaderList headers, StreamFraming framing) = 0;
  // Queues bytes; false when the client is gone.
  virtual bool write(std::string bytes) = 0;
  virtual void end_stream() = 0;
  // Closes the connection at once (a stream whose reader fell too far behind).
  virtual void abort() = 0;

  // Bytes queued on the connection and not yet written.
  virtual std::size_t queued_bytes() const = 0;
  // Runs `fn` (on a server thread) once the queue has drained to below a
  // quarter of `high_water`, or at once when it is; also when the client goes.
  virtual void when_drained(std::size_t high_water, std::function<void()> fn) = 0;

  // True once the client's connection was reset, a write to it failed or the
  // server closed it; a client that only stopped sending is not gone.
  virtual bool gone() const = 0;
  // Runs `fn` (on a server thread) when the client goes away before the
  // answer is complete; at once when it has already gone.
  virtual void on_gone(std::function<void()> fn) = 0;
  // Runs `fn` (on a server thread) when the client closes its sending side
  // before the answer is complete, at once when it has. A client that
  // closed the whole connection is only told apart by a reset once
  // something is written to it: a stream with nothing to say may write a
  // harmless byte here to learn which.
  virtual void on_sending_done(std::function<void()> /*fn*/) {}
};

using ExchangePtr = std::shared_ptr<HttpExchange>;

struct HttpServerOptions {
  std::string name;  // for log lines, such as "serve"
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0 picks a free one
  std::size_t threads = 1;
  std::size_t max_connections = 128;
  std::chrono::milliseconds head_timeout{5000};
  std::chrono::milliseconds idle_timeout{60000};
  std::uint64_t body_limit = 16ull * 1024 * 1024;
  std::chrono::milliseconds body_timeout{30000};
  // 0: four bodies of the limit, at least 64 MiB.
  std::uint64_t bodies_limit = 0;
  // When the last connection has closed, free memory goes back to the system.
  bool release_memory_when_idle = false;
  // Where the kernel's socket table cannot tell a client's full close from a
  // half-close (no socket diagnostics): true counts a client that stopped
  // sending as gone, for answers that cost while nobody waits for them (a
  // proxied generation); false as still waiting for its answer.
  bool closed_when_unsure = false;

  // On the head, before any body is read: an answer refuses the request
  // (the connection then closes unless the request had no body). Server thread.
  std::function<std::optional<HttpAnswer>(const HttpRequestHead&)> check_head;
  // The request with its whole body. Server thread; must not block.
  std::function<void(ExchangePtr)> handle;
  // After check_head passed and before any body is read: true hands the
  // connection to `take_over` (on its strand) and the core forgets it.
  std::function<bool(const HttpRequestHead&)> takes_over;
  std::function<void(TakenConnection&&)> take_over;
  // The answer of a refusal of the core's own (400, 413, 431, 501, 503); `status` and
  // a short English reason. Default: that reason as text/plain.
  std::function<HttpAnswer(unsigned status, std::string_view reason)> refusal;
};

class HttpServer {
 public:
  // Binds host:port, listens and starts the threads. Error: the system's
  // text of the failed bind or listen.
  static Result<std::unique_ptr<HttpServer>> start(HttpServerOptions options);

  // Stops accepting and joins the threads, then closes every open connection
  // on the calling thread: each exchange under way reads as gone and its
  // `on_gone` callbacks run here; later calls of an exchange do nothing. The
  // io_contexts stay, with no thread running them, until the server is
  // destroyed, so an outgoing client's loops attached to them can be detached
  // in between (net/async_http_client.h). Idempotent; any thread but
  // the server's own.
  void stop();

  // Stops accepting, joins the threads and drops every connection (no
  // `on_gone` callback runs unless stop() ran first).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // For signal sets and timers that belong with the server's threads.
  boost::asio::io_context& io_context();
  // One per thread, each run by that thread alone; a connection and its
  // handler's calls live on one of them (for an outgoing client's loops).
  std::vector<boost::asio::io_context*> io_contexts();

  struct Core;

 private:
  explicit HttpServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The default connection cap for a server of the program: a quarter of the
// open-file limit, between 32 and 1024.
std::size_t default_connection_cap();

}  // namespace lumenhold::net
