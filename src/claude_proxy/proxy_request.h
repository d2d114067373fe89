// One client request of the proxy's HTTP server. The server hands each
// request to exactly one handler on the connection's own thread; the handler
// answers it once, whole (`respond`) or as an event stream (`begin_event_stream`,
// `write_chunk`, `end_stream`). A failed write to the client is remembered and
// ends the connection; callers need not check it except to stop a stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::claude_proxy {

namespace internal {
struct Connection;
}

class ProxyRequest {
 public:
  explicit ProxyRequest(internal::Connection& conn) : conn_(conn) {}
  ProxyRequest(const ProxyRequest&) = delete;
  ProxyRequest& operator=(const ProxyRequest&) = delete;

  std::string_view method() const;
  // The request URL as sent; `path` is the part before the first "?".
  std::string_view target() const;
  std::string_view path() const;
  // The first value of a header, names compared without letter case.
  std::optional<std::string_view> header(std::string_view name) const;

  // The whole body, read on first use (an interim 100 goes first to a client
  // that waits for it). Valid until the request ends. Error: the read's text.
  Result<std::string_view> read_body();

  // A whole answer. An empty content type writes none.
  void respond(unsigned status, std::string_view content_type, std::string body);

  // A streamed answer: status 200, "text/event-stream; charset=utf-8",
  // "Cache-Control: no-cache", no length. False when the client is gone.
  bool begin_event_stream();
  // Sends bytes at once. False when the client is gone.
  bool write_chunk(std::string_view bytes);
  void end_stream();

  // True once the client has closed its side; checked without waiting, at
  // most a few times a second.
  bool client_gone();

  bool answered() const;

 private:
  internal::Connection& conn_;
};

}  // namespace lumenhold::claude_proxy
