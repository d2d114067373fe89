// The outgoing HTTP client for servers, and under the blocking client of
// net/http_client.h: HTTP/1.1 on Asio's reactor, replies read by
// Boost.Beast's parser with the program's own checks on top
// (internal/reply_reader.h), TLS by OpenSSL (internal/upstream_tls.h). A
// server attaches its own io_contexts: a transfer started on one of their
// threads runs on that thread, with no hand-over between threads; one
// started elsewhere goes to the client's own loop threads. Connections to
// the same host are kept and reused across requests, each loop its own; TLS
// sessions are resumed per host. No redirect is followed: a 3xx comes back
// as the answer. Proxy, user agent and LUMENHOLD_CA_FILE as
// net/http_client.h (the variables are read once, when the client
// starts): an http:// URL goes to an HTTP proxy in absolute form, an
// https:// one through a CONNECT tunnel, with the proxy URL's user info as
// Basic credentials. A SOCKS5 proxy (socks5://: the client resolves the
// host's name and sends an address; socks5h://: the proxy gets the name;
// port 1080 unless the URL names one) opens a tunnel by RFC 1928's CONNECT,
// with the URL's user info as RFC 1929's user name and password (offered
// beside no authentication), and the request goes through it as it would
// directly. NO_PROXY (or no_proxy) names the hosts reached directly. A proxy
// of another scheme (socks4://, https://) is passed over, named once in the
// log: the client connects directly.
//
// A request goes out once. It goes out again, on a new connection, only
// where it provably never reached the upstream: a kept connection seen
// closed right before the request was to be written on it is passed over,
// and so is one whose write failed before any byte went. A transfer whose
// connection fails after the request went out ends with a failure (on a
// kept connection its text says the request is not sent again), since the
// upstream may have read it. Retrying is the caller's choice.
//
// A transfer is bounded by a connect time-out (name lookup, the TLS
// handshake and a proxy's tunnel or SOCKS5 exchange included; a loop runs a few handshakes at
// a time with each host, the others wait their turn within that time) and a head time-out
// (the wait for the response head); the body may take as long as it takes.
// It ends early when its sink says so, when it is cancelled, or when the
// client is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "platform/result.h"

namespace boost::asio {
class io_context;
}

namespace lumenhold::net {

// Receives one response, on the loop thread of its transfer. No call may
// block: the loop carries other transfers.
class AsyncResponseSink {
 public:
  virtual ~AsyncResponseSink() = default;
  // Once, when the status and headers are in. False stops the transfer.
  virtual bool on_head(const HttpResponseHead& head) {
    (void)head;
    return true;
  }
  // Each piece of the body as it arrives, split anywhere. False stops.
  virtual bool on_body(std::string_view chunk) = 0;
  // Asked before each piece: true holds the transfer (nothing more is read
  // from the upstream) until `resume` (copied by a sink that holds) is
  // called, from any thread, once.
  virtual bool hold(const std::function<void()>& resume) {
    (void)resume;
    return false;
  }
  // The most of a body without a content coding the transfer takes: a
  // longer one, or one whose Content-Length says so, ends it, once the head
  // is in, with a failure of kind kTooLarge ("响应超过 {limit} 上限").
  // Nothing by default: a stream may run for minutes.
  virtual std::optional<std::uint64_t> body_limit() const { return std::nullopt; }
  // Last, exactly once: Ok when the response is complete, else the failure:
  // "请求已取消" (stopped by the sink or cancelled), "no response head within
  // N s", "HTTP client error: no loop of the client runs on this thread" (a
  // client without loops of its own), or a description in libcurl's words
  // ("Failed to connect to …", "Could not resolve host: …", "Connection
  // timed out after …", "SSL certificate problem: …", "Recv failure: …", a
  // refused reply, a SOCKS5 proxy's refusal: "Can't complete SOCKS5
  // connection to host:port. (N)", "User was rejected by the SOCKS5 server
  // (…)", "SOCKS5: connection to proxy closed", …). The head and body seen
  // so far stand. The failure's kind tells what went wrong (kTimedOut,
  // kCancelled, kNameNotFound, kRefused, kProxy, kProxyLogin, kCertificate,
  // kTls, kCutReply, kBadReply, kTooLarge, kBadUrl), so that no caller reads
  // it from the words.
  virtual void on_done(Status result) = 0;
};

// A transfer under way. Any thread.
class AsyncTransfer {
 public:
  virtual ~AsyncTransfer() = default;
  // Ends the transfer soon; its sink then gets "请求已取消" unless it was done.
  virtual void cancel() = 0;
};

// TLS handshakes one loop runs at once with one host (scheme, name and
// port); the connections past them wait their turn (within the connect
// time-out), and those to other hosts do not wait for them.
inline constexpr std::size_t kTlsHandshakesPerHost = 16;

struct AsyncHttpClientOptions {
  // Loop threads of the client's own. With none, transfers run only on
  // attached loops: one started on another thread fails at once.
  std::size_t loops = 1;
  std::uint64_t connect_timeout_secs = 15;
  // Connects directly, whatever proxy the environment names.
  bool direct = false;
  // Idle connections kept open for reuse, per loop.
  std::size_t idle_connections = 256;
};

class AsyncHttpClient {
 public:
  // Starts the loop threads. Error: "HTTP client error: {description}".
  static Result<std::unique_ptr<AsyncHttpClient>> start(AsyncHttpClientOptions options);

  // Adds a loop on `io`, which one thread runs: transfers started on that
  // thread run there. `io` must outlive the client, and the client is only
  // destroyed once `io` has stopped.
  Status attach(boost::asio::io_context& io);

  // Lets go of every attached loop: their transfers end (each sink gets
  // "请求已取消", on the calling thread), their connections close and nothing
  // of the client refers to their io_contexts any more; transfers started
  // later go to the client's own loops, and attach fails from then on. Call
  // it once no thread runs any of those io_contexts (the server has stopped
  // its threads) and while they still exist. Idempotent.
  void detach();

  // Ends every transfer (each sink gets "请求已取消") and joins the threads.
  ~AsyncHttpClient();
  AsyncHttpClient(const AsyncHttpClient&) = delete;
  AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

  // Starts `request`; `head_timeout` zero means none. The sink lives until
  // its `on_done` has returned.
  std::shared_ptr<AsyncTransfer> send(HttpRequest request, std::chrono::milliseconds head_timeout,
                                      std::shared_ptr<AsyncResponseSink> sink);

  // A request to fill for the next send from this thread: on a loop's
  // thread one that loop has sent, emptied (its headers' and body's strings
  // keep their room, the headers as many empty pairs), so that filling it
  // allocates nothing; elsewhere an empty one.
  HttpRequest reusable_request();

  struct Loop;
  struct OwnLoop;
  struct Settings;

 private:
  AsyncHttpClient();
  std::shared_ptr<Loop> make_loop(boost::asio::io_context& io);

  std::shared_ptr<const Settings> settings_;
  std::vector<std::unique_ptr<OwnLoop>> own_;
  std::atomic<std::size_t> next_{0};  // round robin over own_
  std::mutex attach_mutex_;
  bool detached_ = false;                        // under attach_mutex_
  std::vector<std::shared_ptr<Loop>> attached_;  // fixed size; the first count are set
  std::atomic<std::size_t> attached_count_{0};
};

}  // namespace lumenhold::net
