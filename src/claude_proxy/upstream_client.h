// Sending one request to one upstream through the proxy's own HTTP client
// (User-Agent "Lumenhold/claude-proxy", 15 s to connect, no overall limit,
// upstream connections reused across requests). Runs on the request's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "claude_proxy/upstream_state.h"
#include "foundation/json.h"

namespace lumenhold::claude_proxy {

// Every request the proxy forwards carries it; a request that arrives with
// it has come back to the proxy and is refused, so a base URL pointing at the
// proxy itself cannot make it forward to itself without end.
inline constexpr std::string_view kForwardedHeader = "X-Lumenhold-Proxy-Hop";

inline constexpr std::string_view kProxyUserAgent = "Lumenhold/claude-proxy";
inline constexpr std::uint64_t kProxyConnectTimeoutSecs = 15;

struct UpstreamFailure {
  bool retryable = false;
  std::uint16_t status = 502;
  std::string message;
  // The HTTP client could not be created: the caller answers 500, empty.
  bool no_client = false;
  // The reply broke off after part of it reached the client, which has been
  // told with an error event: it counts as a failure, but nothing is retried.
  bool answered = false;
};

// Takes an upstream answer of status 200-299 as it arrives and writes the
// client's reply (see relay.h). Nothing reaches the client before the first
// bytes of the body, so an empty reply can still go to the next candidate.
class ReplyRelay {
 public:
  virtual ~ReplyRelay() = default;
  // The head is in; nothing of the body yet.
  virtual void begin() = 0;
  // A piece of the body, split anywhere. False stops the transfer.
  virtual bool body(std::string_view bytes) = 0;
  // Polled while the upstream is silent: true stops the transfer.
  virtual bool cancelled() = 0;
  // The transfer is over; `error` holds the client's text when it broke off.
  // Nullopt when the reply was complete (and has been passed on); otherwise
  // the failure: retryable while the client has had nothing yet.
  // The last bytes of the reply are held back until `deliver`.
  virtual std::optional<UpstreamFailure> end(const std::optional<std::string>& error) = 0;
  // Sends what `end` held back.
  virtual void deliver() = 0;
};

// Sends `body` to `target`: unchanged (bar the target's model) to
// "<base>/v1/messages" in Anthropic mode, converted to "<base>/chat/completions"
// in OpenAI chat mode. When the upstream answers 2xx, `relay` receives the
// answer; once it was complete `accepted` runs, the reply's end goes out and
// the result is nullopt; a failure the client has seen part of (`answered`)
// leaves the reply's end to the caller's `relay.deliver()`.
// Otherwise the failure, classified for the failover walk: 5xx, 429, a
// connection failure, a redirect (never followed: the key must not travel),
// an empty reply and a cut reply the client has not seen are retryable.
std::optional<UpstreamFailure> send_upstream(const ProxyTarget& target,
                                             const foundation::Json& body, ReplyRelay& relay,
                                             const std::function<void()>& accepted);

// A plain POST through the proxy's client: the answer's status and body, or
// nothing when it could not be sent. For token counting.
struct PlainAnswer {
  long status = 0;
  std::string body;
};
std::optional<PlainAnswer> post_upstream(const std::string& url, const std::string& api_key,
                                         std::string body);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace lumenhold::claude_proxy
