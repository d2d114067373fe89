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
// Runs on the event-driven server core (foundation/http_server.h) with a
// connection cap, head and idle deadlines and a 32 MiB body limit. The caller
// checks and the key check happen on the request head, before the body is
// read. A messages or token request is then answered from the upstream
// loops (upstream_client.h) without any thread waiting on it, streamed
// replies written as they arrive; so is a gateway request.
#pragma once

#include <functional>

#include "claude_proxy/proxy_request.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

// The proxy's server as the shell holds it and lends it to the Claude
// switch, the proxy's start-up restore and the Claude Desktop gateway. A test
// builds its own, or one whose start it controls. The listening server and
// the upstream state behind it are still the process's one set: every
// ProxyServer starts that same server.
class ProxyServer {
 public:
  virtual ~ProxyServer() = default;
  // Starts the server unless it runs. Errors: "代理状态锁获取失败",
  // "本地代理监听 127.0.0.1:{port} 失败（端口可能被占用）：{reason}". The
  // accept loop outlives running out of descriptors. Any thread.
  virtual Status start();
};

// Answers a request whose path begins with "/claude-desktop/" in place of
// the Claude Desktop gateway (desktop_gateway.h), on a worker of its own;
// the server still refuses a foreign Host first. Nullptr puts the gateway
// back. For tests.
using GatewayHandler = std::function<void(ProxyRequest&)>;
void set_claude_desktop_gateway(GatewayHandler handler);

// Answers 403 and returns true when the request does not come from a local
// program addressing the proxy directly (foreign Host, any Origin). The
// gateway uses it too.
bool refuse_foreign_caller(ProxyRequest& request);

// Routes one request whose head passed the checks; answers it exactly once
// and returns when it has. Blocks; for a thread of the request's own.
void handle_proxy_request(ProxyRequest& request);

// Reads the body as JSON. Errors: "读取请求体失败：{}", "请求体不是有效 JSON：{}".
Result<foundation::Json> read_json_body(ProxyRequest& request);

}  // namespace lumenhold::claude_proxy
