// The proxy's loopback HTTP server on 127.0.0.1:claude_proxy_port().
//
// Routes: POST "/v1/messages" (forwarded to the primary upstream, failing
// over to the pool behind per-upstream circuit breakers), POST
// "/v1/messages/count_tokens", and every path under "/claude-desktop/" to the
// Claude Desktop gateway, which checks its own callers once the Host is the
// proxy's. Only Claude Code on this machine is served: a request must
// name the proxy's own loopback address as its Host, carry no Origin, and,
// once a primary is set, present that primary's key (the key the switch gave
// Claude Code) as "x-api-key" or "Authorization: Bearer".
//
// Runs on the event-driven server core (net/http_server.h) with a
// connection cap, head and idle deadlines and a 32 MiB body limit. The caller
// checks and the key check happen on the request head, before the body is
// read. A messages or token request is then answered from the upstream
// loops (upstream_client.h) without any thread waiting on it, streamed
// replies written as they arrive; so is a gateway request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "claude_proxy/proxy_request.h"
#include "claude_proxy/request_body.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

class ClaudeDesktopGateway;

// Answers a request whose path begins with "/claude-desktop/" in place of
// the Claude Desktop gateway (desktop_gateway.h), on a worker of its own;
// the server still refuses a foreign Host first. For tests.
using GatewayHandler = std::function<void(ProxyRequest&)>;

// One proxy: its upstream state (primary, mode, caller key, pool, breakers),
// its Claude Desktop gateway (runtime and breakers) and, between start() and
// stop(), its listening server with the caller guard and the upstream client
// whose loops run on the server's threads. The shell holds the program's one
// and lends it to the Claude switch, the proxy's start-up restore, the
// Claude Desktop gateway and the commands; a test builds its own, or one
// whose start it controls. The state stays through stop() and start().
// Any thread.
class ProxyServer {
 public:
  // `gateway`: answers the gateway's paths in place of the gateway (tests);
  // empty for the gateway itself.
  explicit ProxyServer(GatewayHandler gateway = nullptr);
  // Stops the server.
  virtual ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Starts the server unless it runs. Errors: "代理状态锁获取失败",
  // "本地代理监听 127.0.0.1:{port} 失败（端口可能被占用）：{reason}". The
  // accept loop outlives running out of descriptors.
  virtual Status start();
  // Stops listening and ends the server's threads and the upstream client's:
  // every request under way ends (a client mid-stream sees its connection
  // close), then the port is free. A later start() listens again. Does
  // nothing when the server does not run. Not from a request's own handler.
  void stop();

  // Whether the server listens.
  bool running() const;
  // The wait for a request head of the next start(), so that a test's idle
  // connections are only let go by the room the server makes.
  void set_head_timeout_for_tests(std::chrono::milliseconds timeout);
  // The port it listens on while it runs, else claude_proxy_port().
  std::uint16_t port() const;

  UpstreamState& upstreams();
  const UpstreamState& upstreams() const;
  ClaudeDesktopGateway& gateway();
  const ClaudeDesktopGateway& gateway() const;

  struct Core;

 private:
  std::unique_ptr<Core> core_;
};

// Reads the body as a Messages request (request_body.h); it views the
// request's body. Errors: "读取请求体失败：{}", "请求体不是有效 JSON：{}".
Result<RequestBody> read_request_body(ProxyRequest& request);

}  // namespace lumenhold::claude_proxy
