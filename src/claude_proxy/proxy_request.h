// One client request of the proxy's HTTP server, with its whole body (the
// server core has read it within its limit after the head passed the
// caller check). The handler answers it once, whole (`respond`) or as an
// event stream (`begin_event_stream`, `write_chunk` or `send_chunk`,
// `end_stream`), from any one thread at a time. A failed write to the client
// is remembered; callers need not check it except to stop a stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

class ProxyRequest {
 public:
  explicit ProxyRequest(net::ExchangePtr exchange) : exchange_(std::move(exchange)) {}
  ProxyRequest(const ProxyRequest&) = delete;
  ProxyRequest& operator=(const ProxyRequest&) = delete;

  std::string_view method() const;
  // The request URL as sent; `path` is the part before the first "?".
  std::string_view target() const;
  std::string_view path() const;
  // The first value of a header, names compared without letter case.
  std::optional<std::string_view> header(std::string_view name) const;

  // The whole body. Valid until the request ends.
  Result<std::string_view> read_body();

  // A whole answer. An empty content type writes none.
  void respond(unsigned status, std::string_view content_type, std::string body);

  // A streamed answer: status 200, "text/event-stream; charset=utf-8",
  // "Cache-Control: no-cache", no length. False when the client is gone.
  bool begin_event_stream();
  // Queues bytes; waits while the client is far behind, so a slow client
  // slows its upstream. False when the client is gone. Blocks: for threads
  // of the request's own.
  bool write_chunk(std::string_view bytes);
  // Queues bytes without waiting. False when the client is gone.
  bool send_chunk(std::string_view bytes);
  bool send_chunk(std::string&& bytes);
  // True while the client is far behind; `resume` then runs (on a server
  // thread) once it has caught up or gone.
  bool wait_for_room(const std::function<void()>& resume);
  void end_stream();

  // True once the client has closed its side.
  bool client_gone();
  // Runs `fn` (on a server thread) when the client goes away before the
  // answer is complete; at once when it has already gone.
  void on_client_gone(std::function<void()> fn);

  bool answered() const { return answered_; }

 private:
  net::ExchangePtr exchange_;
  bool answered_ = false;
};

}  // namespace lumenhold::claude_proxy
