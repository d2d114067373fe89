#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "claude_proxy/breaker.h"
#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/internal/candidate_walk.h"
#include "claude_proxy/internal/trimmed.h"
#include "claude_proxy/proxy_server.h"
#include "claude_proxy/relay.h"
#include "claude_proxy/response_conversion.h"
#include "claude_proxy/upstream_client.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "net/http_server.h"
#include "net/loopback_guard.h"
#include "platform/process.h"

namespace lumenhold::claude_proxy {

using net::ExchangePtr;
using net::HttpAnswer;
using net::HttpRequestHead;

namespace {

constexpr std::string_view kDesktopPrefix = "/claude-desktop/";
constexpr std::string_view kNoUpstream =
    "Lumenhold 本地代理未配置上游。请在 Lumenhold 中激活一个由代理接管的 Claude 配置。";
constexpr std::string_view kForeignCaller = "Lumenhold 本地代理只接受本机程序直接发来的请求";
// The Messages API takes requests up to 32 MB; more is refused by its head.
constexpr std::uint64_t kBodyLimit = 32ull * 1024 * 1024;

bool blank(std::string_view s) { return internal::trimmed(s).empty(); }

HttpAnswer anthropic_error_answer(unsigned status, std::string_view type,
                                  std::string_view message) {
  return HttpAnswer{
      status, {{"Content-Type", "application/json"}}, anthropic_error_body(type, message)};
}

}  // namespace

struct ProxyServer::Core {
  explicit Core(GatewayHandler handler) : gateway_handler(std::move(handler)) {}

  const GatewayHandler gateway_handler;
  UpstreamState upstreams;
  ClaudeDesktopGateway gateway;

  // One start of the server: what lives from start() to stop().
  struct Run;
  std::mutex lifecycle;      // start and stop, one at a time
  std::unique_ptr<Run> run;  // under lifecycle
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> port{0};                     // bound, while running
  std::optional<std::chrono::milliseconds> head_timeout;  // under lifecycle
};

// The server's request handlers reach the proxy's state through `core` and
// the guard and client through the run; both outlive the server's threads.
struct ProxyServer::Core::Run {
  explicit Run(Core& c) : core(c) {}
  // The server's threads end and every connection closes first, so no
  // request starts a transfer any more; then the transfers on those threads
  // end, the client's own loops stop, and the server's io_contexts go last.
  ~Run() {
    if (server) server->stop();
    client.detach();
  }

  Core& core;
  std::unique_ptr<net::HttpServer> server;  // destroyed after the client
  std::optional<net::LoopbackGuard> guard;  // set once the port is bound
  std::atomic<bool> guard_ready{false};
  UpstreamClient client;
};

namespace {

using Run = ProxyServer::Core::Run;

bool caller_allowed(const Run& run, const HttpRequestHead& head) {
  return run.guard_ready.load(std::memory_order_acquire) &&
         run.guard->caller_allowed(head.header("host"), head.header("origin"));
}

// Whether the client holds the primary's key or the one the last switch gave
// Claude Code ("x-api-key", else "Authorization: Bearer").
bool holds_key(const UpstreamState& upstreams, const HttpRequestHead& head,
               const ProxyTarget& primary) {
  std::optional<std::string_view> sent;
  if (auto key = head.header("x-api-key"); key && !key->empty()) {
    sent = key;
  } else if (auto bearer = net::bearer_credentials(head.header("authorization"))) {
    sent = bearer;
  }
  if (!sent) return false;
  const bool primary_key = net::secret_matches(*sent, primary.api_key);
  const bool caller = upstreams.caller_key_matches(*sent);
  return primary_key || caller;
}

const HttpAnswer kUnkeyed = anthropic_error_answer(
    401, "authentication_error", "Lumenhold 本地代理拒绝了请求：缺少或错误的 API 密钥");

// Every refusal is decided on the head, before any of the body is read.
std::optional<HttpAnswer> check_head(const Run& run, const HttpRequestHead& head) {
  if (head.header(kForwardedHeader))
    return anthropic_error_answer(508, "api_error",
                                  "Lumenhold 本地代理收到了自己转发的请求：上游地址指向了代理本身");
  const std::string_view path = head.path();
  if (path.substr(0, kDesktopPrefix.size()) == kDesktopPrefix) {
    // What Claude Desktop sends as Origin is not known, so only the Host is
    // held to the proxy's own address (no rebinding); the token is the guard.
    if (!run.guard_ready.load(std::memory_order_acquire) ||
        !run.guard->host_allowed(head.header("host")))
      return anthropic_error_answer(403, "permission_error", kForeignCaller);
    if (run.core.gateway_handler) return std::nullopt;
    if (auto r = gateway_refusal(run.core.gateway.shared_runtime().get(), head.method, path,
                                 head.header("authorization")))
      return anthropic_error_answer(r->status, r->type, r->message);
    return std::nullopt;
  }
  if (!caller_allowed(run, head))
    return anthropic_error_answer(403, "permission_error", kForeignCaller);
  if (head.method != "POST")
    return anthropic_error_answer(404, "not_found_error",
                                  "Lumenhold Claude 代理仅支持 POST /v1/messages");
  const UpstreamState& upstreams = run.core.upstreams;
  const auto primary = upstreams.primary();
  if (path == "/v1/messages") {
    if (!primary || blank(primary->base_url))
      return anthropic_error_answer(503, "api_error", kNoUpstream);
    if (!holds_key(upstreams, head, *primary)) return kUnkeyed;
    return std::nullopt;
  }
  if (path == "/v1/messages/count_tokens") {
    if (primary && !holds_key(upstreams, head, *primary)) return kUnkeyed;
    return std::nullopt;
  }
  return anthropic_error_answer(404, "not_found_error", "未知路径：" + std::string(path));
}

// A gateway handler may block, so it gets a worker of its own for as long as
// it answers; the server's threads never wait on it. The worker keeps its
// own copy of the handler: it may outlive the proxy.
void start_worker(const GatewayHandler& handler, ExchangePtr ex) {
  try {
    std::thread([handler, ex] {
      ProxyRequest request(ex);
      try {
        handler(request);
      } catch (const std::exception& e) {
        foundation::log_error(std::string("[claude-proxy] 处理请求时出错：") + e.what());
      }
      if (!request.answered()) request.respond(500, "", "");
    }).detach();
  } catch (const std::system_error&) {
    ex->respond(anthropic_error_answer(503, "api_error", "Lumenhold 本地代理暂时无法处理请求"));
  }
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void count_tokens_route(Run& run, std::shared_ptr<ProxyRequest> request) {
  const auto primary = run.core.upstreams.primary();
  std::string text;
  if (auto body = request->read_body(); body && foundation::is_valid_utf8(*body))
    text = std::string(*body);
  const std::size_t estimate = std::max<std::size_t>(scalar_count(text) / 4, 1);
  auto answer = [request, estimate](std::optional<std::string> upstream_body) {
    json_response(*request, 200,
                  upstream_body ? std::move(*upstream_body)
                                : "{\"input_tokens\":" + std::to_string(estimate) + "}");
  };
  if (!primary || primary->mode != UpstreamMode::kAnthropic || blank(primary->base_url))
    return answer(std::nullopt);
  std::string_view base = primary->base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  run.client.post_async(
      std::string(base) + "/v1/messages/count_tokens", primary->api_key, std::move(text),
      [answer](std::optional<PlainAnswer> reply) {
        if (reply && reply->status < 400 && foundation::is_valid_utf8(reply->body))
          return answer(std::move(reply->body));
        answer(std::nullopt);
      });
}

// The proxy's own messages route: the primary, then the pool without blanks
// and without a second candidate of the same breaker key.
void messages_route(Run& run, std::shared_ptr<ProxyRequest> request) {
  UpstreamState& upstreams = run.core.upstreams;
  auto primary = upstreams.primary();
  if (!primary || blank(primary->base_url))
    return anthropic_error_response(*request, 503, "api_error", kNoUpstream);
  auto body = read_request_body(*request);
  if (!body) return anthropic_error_response(*request, 400, "invalid_request_error", body.error());
  // Each member is shared with the pool it was read from, not copied.
  const auto pool = upstreams.shared_failover_targets();
  internal::CandidateList candidates;
  candidates.reserve(1 + pool->size());
  const BreakerKey primary_key = breaker_key_of(*primary);
  candidates.push_back({std::move(primary), primary_key});
  for (const ProxyTarget& member : *pool) {
    if (blank(member.base_url)) continue;
    const BreakerKey key = breaker_key_of(member);
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const internal::Candidate& c) { return c.key == key; }))
      continue;
    candidates.push_back({std::shared_ptr<const ProxyTarget>(pool, &member), key});
  }
  internal::walk_candidates(std::move(request), std::move(*body), std::move(candidates),
                            {&upstreams.breakers(), &run.client, "[claude-proxy]", false}, nullptr);
}

// Server thread: the messages and token routes answer from the upstream
// loops; the gateway's handlers get a worker.
void dispatch(Run& run, ExchangePtr ex) {
  const std::string_view path = ex->head().path();
  const bool desktop = path.substr(0, kDesktopPrefix.size()) == kDesktopPrefix;
  if (desktop && run.core.gateway_handler)
    return start_worker(run.core.gateway_handler, std::move(ex));
  auto request = std::make_shared<ProxyRequest>(std::move(ex));
  if (desktop)
    return serve_gateway_request(run.core.gateway, run.client, std::move(request), nullptr);
  if (path == "/v1/messages") return messages_route(run, std::move(request));
  if (path == "/v1/messages/count_tokens") return count_tokens_route(run, std::move(request));
  anthropic_error_response(*request, 404, "not_found_error", "未知路径：" + std::string(path));
}

}  // namespace

ProxyServer::ProxyServer(GatewayHandler gateway)
    : core_(std::make_unique<Core>(std::move(gateway))) {}

ProxyServer::~ProxyServer() { stop(); }

Status ProxyServer::start() {
  Core& core = *core_;
  std::lock_guard lock(core.lifecycle);
  if (core.run) return Ok();
  auto run = std::make_unique<Run>(core);
  // Started with the server, so its threads are there before any request.
  if (auto client = run->client.start(); !client)
    foundation::log_error("[claude-proxy] 上游 HTTP 客户端无法启动：" + client.error());
  const std::uint16_t port = claude_proxy_listen_port();
  net::HttpServerOptions options;
  options.name = "claude-proxy";
  options.port = port;
  options.threads = 2;
  options.max_connections = net::default_connection_cap();
  options.body_limit = kBodyLimit;
  if (core.head_timeout) options.head_timeout = *core.head_timeout;
  options.release_memory_when_idle = true;
  // The routes call paid upstreams: a client whose close cannot be told from
  // a half-close has gone, rather than leave a generation running for nobody.
  options.closed_when_unsure = true;
  options.check_head = [r = run.get()](const HttpRequestHead& head) {
    return check_head(*r, head);
  };
  options.handle = [r = run.get()](ExchangePtr ex) { dispatch(*r, std::move(ex)); };
  options.refusal = [](unsigned status, std::string_view reason) {
    if (status == 413)
      return anthropic_error_answer(413, "request_too_large",
                                    "读取请求体失败：请求体超过 32 MiB 上限");
    return anthropic_error_answer(status, "api_error",
                                  "Lumenhold 本地代理拒绝了请求：" + std::string(reason));
  };
  platform::keep_heap_between_requests();
  auto server = net::HttpServer::start(std::move(options));
  if (!server)
    return Err("本地代理监听 127.0.0.1:" + std::to_string(port) + " 失败（端口可能被占用）：" +
               server.error());
  run->server = std::move(*server);
  if (auto attached = run->client.attach(run->server->io_contexts()); !attached)
    foundation::log_error("[claude-proxy] 上游请求无法在服务线程上运行：" + attached.error());
  const std::uint16_t bound = run->server->port();
  run->guard.emplace("127.0.0.1", bound, net::OriginRule::kNone);
  run->guard_ready.store(true, std::memory_order_release);
  note_bound_proxy_port(bound);
  core.port.store(bound);
  core.run = std::move(run);
  core.running.store(true);
  foundation::log_info("[claude-proxy] 本地协议转换代理已启动 127.0.0.1:" + std::to_string(bound));
  return Ok();
}

void ProxyServer::set_head_timeout_for_tests(std::chrono::milliseconds timeout) {
  std::lock_guard lock(core_->lifecycle);
  core_->head_timeout = timeout;
}

void ProxyServer::stop() {
  Core& core = *core_;
  std::lock_guard lock(core.lifecycle);
  if (!core.run) return;
  core.running.store(false);
  // Under the lock: a start waits until the port is free again.
  core.run.reset();
  foundation::log_info("[claude-proxy] 本地协议转换代理已停止");
}

bool ProxyServer::running() const { return core_->running.load(); }

std::uint16_t ProxyServer::port() const {
  return core_->running.load() ? core_->port.load() : claude_proxy_port();
}

UpstreamState& ProxyServer::upstreams() { return core_->upstreams; }
const UpstreamState& ProxyServer::upstreams() const { return core_->upstreams; }
ClaudeDesktopGateway& ProxyServer::gateway() { return core_->gateway; }
const ClaudeDesktopGateway& ProxyServer::gateway() const { return core_->gateway; }

Result<RequestBody> read_request_body(ProxyRequest& request) {
  auto body = request.read_body();
  if (!body) return Err("读取请求体失败：" + body.error());
  return RequestBody::read(*body);
}

}  // namespace lumenhold::claude_proxy
