// The shared outgoing HTTP client, synchronous: the servers' engine
// (net/async_http_client.h) on a loop of the client's own, which the
// calling thread runs only inside `send`, so the sink is called on it.
//
// Each piece of work builds its own client with its own time-out and drops it
// when done; a client is used by the thread that built it, only on plain
// threads and blocking jobs. User agent "Lumenhold/1.0" unless the request
// sets its own. Proxy: the first usable of HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy (a loopback host without a real port is passed
// over), for http and https alike, read when the client is built: an
// http://, socks5:// or socks5h:// proxy, as the engine says; a proxy of a
// scheme the client does not speak (https://, socks4://) is passed over
// with a log line, and the client connects directly, as it does when none
// is set; NO_PROXY (or no_proxy) names the hosts it reaches directly
// (net/internal/proxy_choice.h). TLS certificates are verified, against the
// file named by LUMENHOLD_CA_FILE instead of the system bundle when that is
// set (tests).
//
// Every request asks for the body as it is ("Accept-Encoding: identity",
// unless it names a coding of its own); a server that codes it all the same
// gets it decoded (gzip, deflate, br) or the send fails naming the coding, so
// coded bytes never pass for a body. Each request caps the body it takes
// (`body_limit`, counted as decoded, so a small coded body that inflates
// stops there too).
//
// Redirects are followed up to 10 times, except that a request carrying a
// provider key (an Authorization, x-api-key, api-key or x-goog-api-key header,
// or carries_secret) follows only redirects to the same scheme, host and
// port; any other redirect comes back as the 3xx response, so the key never
// reaches a host it was not meant for. A relative Location is resolved
// against the URL that answered; 303, and 301 or 302 after a POST, go on as
// a GET without the body. A request goes out once (as the engine says).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/failure_words.h"
#include "platform/result.h"

namespace lumenhold::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What a request takes of a body unless it says otherwise: enough for a
// balance, a feed, a platform's answer.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  bool carries_secret = false;  // also inferred from the key headers above
  // HttpClient takes no more of the body than this (as decoded): a longer
  // one, or one whose Content-Length says so, stops the transfer there and
  // the send fails with "响应超过 {limit} 上限" (see ResponseSink::
  // on_over_limit). AsyncHttpClient's callers bound what their sinks keep.
  std::size_t body_limit = kDefaultBodyLimit;
};

struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;  // of the final response, names as sent
  std::string url;      // the URL that answered (after redirects)
  // The first value of a header, names compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  std::string body;
};

// Receives a streamed response. Returning false from either call, or true
// from cancelled(), stops the transfer; the request then fails with
// "请求已取消".
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Once, when the final response's status and headers are in.
  virtual bool on_head(const HttpResponseHead& head) {
    (void)head;
    return true;
  }
  // Each piece of the body as it arrives, split anywhere.
  virtual bool on_body(std::string_view chunk) = 0;
  // Polled while waiting for the network, so a sink can stop an idle stream.
  virtual bool cancelled() { return false; }
  // Once, when the body would pass the request's body_limit: nothing more
  // comes, and the send fails with "响应超过 {limit} 上限". For a caller
  // that words that failure its own way.
  virtual void on_over_limit() {}
};

// The time-out bounds the wait for the response head (connecting and sending
// included) and, again, the reading of the body, however fast the body keeps
// coming: each answer (a redirect followed is another) is over within twice
// the time-out. 0 means no
// limit (but for connecting, which ends after 300 s). Deadlines are read on
// foundation::monotonic_millis, so a test moves them with its clock.
class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The whole response. Errors: "operation timed out", "请求已取消", "too many
  // redirects", "响应超过 {limit} 上限", a coding refused or broken
  // ("响应使用了无法解码的内容编码：zstd", "响应的 gzip 编码不完整", …), or
  // the engine's description in libcurl's words ("Failed to connect to …",
  // "Could not resolve host: …", "SSL certificate problem: …", a refused
  // reply).
  Result<HttpResponse> send(const HttpRequest& request);
  // The response head as given to the sink; the body goes to the sink only.
  Result<HttpResponseHead> send(const HttpRequest& request, ResponseSink& sink);

  // The proxy in use; empty for direct connections.
  const std::string& proxy() const;

  // From now on a redirect is followed only to a URL the filter accepts; any
  // other comes back as the 3xx response.
  void set_redirect_filter(std::function<bool(const std::string& url)> accept);

 private:
  friend Result<HttpClient> build_http_client(std::uint64_t timeout_secs);
  friend Result<HttpClient> build_loopback_http_client(std::chrono::milliseconds whole_request);
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Error: "HTTP client error: {description}".
Result<HttpClient> build_http_client(std::uint64_t timeout_secs);

// For the program's own loopback services: always direct (no proxy), and
// `whole_request` bounds the request from connecting to the last body byte.
Result<HttpClient> build_loopback_http_client(std::chrono::milliseconds whole_request);

// The proxy build_http_client would carry its requests through, chosen from
// the environment now; nothing when it would connect directly.
std::optional<std::string> proxy_from_environment();

}  // namespace lumenhold::net
