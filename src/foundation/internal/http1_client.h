// The loop client's own HTTP/1.1 for plain `http://` upstreams, on the loop's
// io_context: no hand-over, no poll beside the reactor, and a kept connection
// stays registered with it. libcurl keeps everything else (https, a proxy,
// user info in the URL).
//
// The response reader is strict about framing (RFC 9112): a head past
// kHttp1HeadLimit, a status line or field it cannot read, Content-Length
// values that differ or are no number, a Transfer-Encoding beside a
// Content-Length or whose codings are anything but one final "chunked", a
// chunk line it cannot read and bytes past a response are errors, and such a
// connection is never reused. A body without either header runs to the close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/async_http_client.h"
#include "foundation/http_client.h"

namespace boost::asio {
class io_context;
}

namespace lumenhold::foundation::internal {

inline constexpr std::size_t kHttp1HeadLimit = 64 * 1024;
// A chunk-size line with its extensions.
inline constexpr std::size_t kHttp1ChunkLineLimit = 4096;

// Where a plain `http://` URL points; nothing for any URL libcurl keeps.
struct Http1Target {
  std::string host;  // as connected to (brackets of an IPv6 literal dropped)
  std::uint16_t port = 80;
  std::string authority;  // the Host header
  std::string target;     // the path and query, "/" at least
  std::string key;        // host ":" port, of the connections kept for it
};
std::optional<Http1Target> plain_http_target(std::string_view url);

// The request as it goes on the wire: `agent` unless the headers hold a
// User-Agent, "Accept: */*" unless they hold an Accept, and a length for a
// body (or a POST or PUT).
void write_http1_request(std::string& out, const HttpRequest& request, const Http1Target& target,
                         std::string_view agent);

// One response read from bytes as they come, body framing undone.
class Http1ResponseReader {
 public:
  enum class Step {
    kMore,   // give it more bytes
    kHead,   // the final head is in: head()
    kBody,   // body bytes are in the buffer: take_body()
    kDone,   // the response is complete
    kError,  // error()
  };

  // A new response; `head_request`: the request was a HEAD (no body).
  void reset(bool head_request);

  // Reads from `data[0, size)`, moving the body bytes it finds to the front
  // of what it has read (framing removed) and telling how far it read. Call
  // again with what was not consumed after taking a step's result.
  Step read(char* data, std::size_t size, std::size_t& consumed);
  // The body bytes the last kBody step left at the front of its data.
  std::size_t body_size() const { return body_size_; }
  // The connection has ended: kDone for a body that runs to the close, else
  // an error.
  Step end_of_stream(bool any_byte);

  const HttpResponseHead& head() const { return head_; }
  const std::string& error() const { return error_; }
  // The response is complete and the connection may carry the next request.
  bool reusable() const { return done_ && keep_alive_; }
  // The response began (a byte of it came), for telling a stale kept
  // connection from a failing upstream.
  bool started() const { return started_; }

 private:
  enum class Phase {
    kHead,
    kLength,
    kChunkLine,
    kChunkData,
    kChunkDataEnd,
    kTrailer,
    kClose,
    kDone
  };
  Step fail(std::string text);
  Step read_head(const char* data, std::size_t size, std::size_t& consumed);

  HttpResponseHead head_;
  std::string error_;
  Phase phase_ = Phase::kHead;
  bool head_request_ = false;
  bool keep_alive_ = false;
  bool done_ = false;
  bool started_ = false;
  std::uint64_t left_ = 0;  // of the length, or of the chunk
  std::size_t body_size_ = 0;
};

// The plain transfers of one loop and its kept connections; the loop's
// thread only. The sink hears of each transfer as AsyncResponseSink says.
class Http1Client {
 public:
  struct Options {
    std::chrono::seconds connect_timeout{15};
    std::size_t idle_connections = 256;
    std::string agent;
    // Any thread: gets the loop to call resume(id). A held transfer's resume
    // (the sink's copy) calls it; none: resume does nothing.
    std::function<void(std::uint64_t id)> wake;
  };
  Http1Client(boost::asio::io_context& io, Options options);
  ~Http1Client();
  Http1Client(const Http1Client&) = delete;
  Http1Client& operator=(const Http1Client&) = delete;

  // Starts a transfer; `id` is the loop's.
  void start(std::uint64_t id, HttpRequest request, std::shared_ptr<const Http1Target> target,
             std::chrono::milliseconds head_timeout, std::shared_ptr<AsyncResponseSink> sink);
  // Whether a transfer of this id is under way here.
  bool has(std::uint64_t id) const;
  // Ends it with `result` (its connection closed); false when it is not here.
  bool finish(std::uint64_t id, Status result);
  void resume(std::uint64_t id);
  // Ends every transfer with `result` and closes every connection.
  void shut_down(const Status& result);
  std::size_t active() const;
  // A request emptied after its transfer, its strings keeping their room (a
  // large body's is let go), to be filled for the next; an empty one when
  // none is kept.
  HttpRequest spare_request();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lumenhold::foundation::internal
