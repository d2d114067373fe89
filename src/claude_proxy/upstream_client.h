// Sending one request to one upstream through a proxy's own HTTP client
// (User-Agent "Lumenhold/claude-proxy", 15 s to connect, a head time-out of
// 120 s for streams and 600 s for whole replies, no time limit on the body,
// upstream connections kept and reused across requests). Upstreams are asked
// for identity encoding; a success in any other encoding is a failure of
// that upstream. What the relays hold of replies is bounded by the client's
// ReplyBudget (upstream_reply.h); an error body is read up to 64 KiB. Each running
// ProxyServer has one UpstreamClient, made with its server and gone with it.
// A transfer started on one of the server's threads runs on that thread's
// own loop (net/async_http_client.h); one started elsewhere on the
// client's loop thread, and the blocking forms wait on the caller's thread
// for what that loop hands over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_proxy/request_body.h"
#include "claude_proxy/upstream_reply.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/json.h"
#include "net/async_http_client.h"
#include "platform/result.h"

namespace boost::asio {
class io_context;
}

namespace lumenhold::claude_proxy {

// Every request the proxy forwards carries it; a request that arrives with
// it has come back to the proxy and is refused, so a base URL pointing at the
// proxy itself cannot make it forward to itself without end.
inline constexpr std::string_view kForwardedHeader = "X-Lumenhold-Proxy-Hop";

inline constexpr std::string_view kProxyUserAgent = "Lumenhold/claude-proxy";
inline constexpr std::uint64_t kProxyConnectTimeoutSecs = 15;
// Long enough for a long prompt's first token, and for a whole reply as long
// as Claude Code itself waits for one (10 minutes).
inline constexpr std::chrono::seconds kStreamHeadTimeout{120};
inline constexpr std::chrono::seconds kWholeHeadTimeout{600};

struct UpstreamFailure {
  bool retryable = false;
  std::uint16_t status = 502;
  std::string message;
  // The HTTP client could not be created: the caller answers 500, empty.
  bool no_client = false;
  // The reply broke off after part of it reached the client, which has been
  // told with an error event: it counts as a failure, but nothing is retried.
  bool answered = false;
  // The proxy's own limit (all replies in flight), which says nothing of the
  // upstream: answered as is, neither counted nor retried.
  bool local = false;
};

// Takes an upstream answer of status 200-299 as it arrives and writes the
// client's reply (see relay.h). Nothing reaches the client before the first
// bytes of the body, so an empty reply can still go to the next candidate.
// Driven by UpstreamClient::send_async, every call runs on an upstream loop
// and must not block; driven by UpstreamClient::send, on the caller's thread.
class ReplyRelay {
 public:
  virtual ~ReplyRelay() = default;
  // The head is in (`content_type` as sent, maybe empty); nothing of the
  // body yet.
  virtual void begin(std::string_view content_type) = 0;
  // A piece of the body, split anywhere. False stops the transfer.
  virtual bool body(std::string_view bytes) = 0;
  // Polled while the upstream is silent: true stops the transfer.
  virtual bool cancelled() = 0;
  // Asked before each piece once the body has begun: true while the client
  // is far behind. The transfer then waits until `resume` has been called
  // (from any thread, once), so a slow client slows its upstream.
  virtual bool wait_for_room(const std::function<void()>& resume) {
    (void)resume;
    return false;
  }
  // The transfer is over; `error` holds the client's text when it broke off.
  // Nullopt when the reply was complete (and has been passed on); otherwise
  // the failure: retryable while the client has had nothing yet.
  // The last bytes of the reply are held back until `deliver`.
  virtual std::optional<UpstreamFailure> end(const std::optional<std::string>& error) = 0;
  // Sends what `end` held back.
  virtual void deliver() = 0;
};

using UpstreamTransfer = net::AsyncTransfer;
using UpstreamDone = std::function<void(std::optional<UpstreamFailure>)>;

// A plain POST's answer: the status and body (at most 64 KiB). For token
// counting.
struct PlainAnswer {
  long status = 0;
  std::string body;
};

// The HTTP client of one proxy. Until start() has succeeded every transfer
// fails at once as `no_client`, with start's error (empty before any start).
// Any thread; start, attach and detach once each, in that order (detach
// again does nothing).
class UpstreamClient {
 public:
  UpstreamClient();
  // Ends every transfer (each relay is told) and joins the loop threads.
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Starts the upstream loops. Error: "HTTP client error: {description}".
  Status start();
  // Lets the server's own threads carry the transfers their requests start.
  // The io_contexts must outlive the client.
  Status attach(const std::vector<boost::asio::io_context*>& contexts);
  // Lets go of those io_contexts once no thread runs them (the server has
  // stopped its threads): the transfers on them end as cancelled, and later
  // ones go to the client's own loops.
  void detach();

  // Sends `body` to `target`: unchanged (bar the target's model) to
  // "<base>/v1/messages" in Anthropic mode, converted to "<base>/chat/completions"
  // in OpenAI chat mode. When the upstream answers 2xx, `relay` receives the
  // answer; once it was complete `accepted` runs, the reply's end goes out and
  // the result is nullopt; a failure the client has seen part of (`answered`)
  // leaves the reply's end to the caller's `relay.deliver()`.
  // Otherwise the failure, classified for the failover walk: 5xx, 429, a
  // connection failure, a redirect (never followed: the key must not travel),
  // an empty reply and a cut reply the client has not seen are retryable.
  // Blocks until the reply is over; polls `relay.cancelled()` meanwhile.
  std::optional<UpstreamFailure> send(const ProxyTarget& target, const RequestBody& body,
                                      ReplyRelay& relay, const std::function<void()>& accepted);

  // The same without blocking: returns at once, and `done` runs last with
  // what send would return, on the upstream loop that ran the relay.
  // `target` must stay valid until `done` has run.
  // `cancel()` on the handle ends the transfer (a client that went away).
  std::shared_ptr<UpstreamTransfer> send_async(const ProxyTarget& target, const RequestBody& body,
                                               std::shared_ptr<ReplyRelay> relay,
                                               std::function<void()> accepted, UpstreamDone done);

  // A plain POST: the answer's status and body, or nothing when it could
  // not be sent or its body passed 64 KiB. Blocks; never call it from an upstream loop.
  std::optional<PlainAnswer> post(const std::string& url, const std::string& api_key,
                                  std::string body);

  // What the relays of this client's transfers may hold.
  ReplyBudget& replies() { return replies_; }
  // The same without blocking; `done` runs on an upstream loop.
  void post_async(const std::string& url, const std::string& api_key, std::string body,
                  std::function<void(std::optional<PlainAnswer>)> done);

 private:
  UpstreamFailure no_client_failure() const;

  std::unique_ptr<net::AsyncHttpClient> client_;
  std::string error_;  // start's, while there is no client
  ReplyBudget replies_{kUpstreamReplyLimit, kUpstreamRepliesLimit};
};

// Whether a Messages request body asks for a stream ("stream": true).
bool stream_requested(const foundation::Json& body);

}  // namespace lumenhold::claude_proxy
