#include <openssl/crypto.h>

#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "claude_proxy/breaker.h"
#include "claude_proxy/internal/connection.h"
#include "claude_proxy/proxy_server.h"
#include "claude_proxy/relay.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace net = boost::asio;
using foundation::Json;
using net::ip::tcp;

namespace {

constexpr std::string_view kDesktopPrefix = "/claude-desktop/";
constexpr std::string_view kNoUpstream =
    "Lumenhold 本地代理未配置上游。请在 Lumenhold 中激活一个由代理接管的 Claude 配置。";

std::mutex g_gateway_lock;
GatewayHandler g_gateway;

net::io_context& io() {
  static net::io_context ctx;
  return ctx;
}

bool blank(std::string_view s) { return foundation::trim(s).empty(); }

void connection_thread(tcp::socket socket) {
  internal::Connection conn(std::move(socket));
  internal::serve_connection(conn, handle_proxy_request);
}

void proxy_accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  boost::system::error_code ec;
  for (;;) {
    tcp::socket socket(io());
    acceptor->accept(socket, ec);
    if (ec == net::error::connection_aborted || ec == net::error::interrupted) continue;
    if (ec) break;
    try {
      std::thread(connection_thread, std::move(socket)).detach();
    } catch (const std::system_error&) {
      // The socket went with the failed thread's arguments and is closed.
    }
  }
  acceptor->close();
  clear_proxy_running();
  foundation::log_error("[claude-proxy] 本地代理停止接受连接：" + ec.message());
}

// The key the client presents: "x-api-key", else "Authorization: Bearer".
std::string_view presented_key(const ProxyRequest& request) {
  if (auto key = request.header("x-api-key"); key && !key->empty()) return *key;
  if (auto auth = request.header("authorization")) {
    constexpr std::string_view kBearer = "Bearer ";
    if (auth->size() > kBearer.size() &&
        foundation::equals_ignoring_ascii_case(auth->substr(0, kBearer.size()), kBearer))
      return foundation::trim(auth->substr(kBearer.size())).empty() ? std::string_view()
                                                                    : auth->substr(kBearer.size());
  }
  return {};
}

// Answers 401 unless the client holds the primary's key.
bool refuse_unkeyed_caller(ProxyRequest& request, const ProxyTarget& primary) {
  const std::string_view key = presented_key(request);
  const std::string& want = primary.api_key;
  if (!key.empty() && key.size() == want.size() &&
      CRYPTO_memcmp(key.data(), want.data(), key.size()) == 0)
    return false;
  anthropic_error_response(request, 401, "authentication_error",
                           "Lumenhold 本地代理拒绝了请求：缺少或错误的 API 密钥");
  return true;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void count_tokens_route(ProxyRequest& request) {
  const auto primary = current_upstream();
  if (primary && refuse_unkeyed_caller(request, *primary)) return;
  std::string text;
  if (auto body = request.read_body(); body && foundation::is_valid_utf8(*body))
    text = std::string(*body);
  if (primary && primary->mode == UpstreamMode::kAnthropic && !blank(primary->base_url)) {
    std::string_view base = primary->base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto answer =
        post_upstream(std::string(base) + "/v1/messages/count_tokens", primary->api_key, text);
    if (answer && answer->status < 400 && foundation::is_valid_utf8(answer->body))
      return json_response(request, 200, std::move(answer->body));
  }
  const std::size_t n = std::max<std::size_t>(scalar_count(text) / 4, 1);
  json_response(request, 200, "{\"input_tokens\":" + std::to_string(n) + "}");
}

bool stream_requested(const Json& body) {
  if (!body.is_object()) return false;
  auto it = body.find("stream");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

enum class Attempt { kAnswered, kRetry };

// One try of one candidate. Answers the client unless the failure is worth
// the next candidate, which is then returned in `latest`.
Attempt try_candidate(ProxyRequest& request, const ProxyTarget& candidate, const std::string& key,
                      const Json& body, bool stream, bool log_rejection,
                      std::optional<UpstreamFailure>& latest) {
  auto relay = respond_from_upstream(request, stream, candidate.mode);
  auto failure = send_upstream(candidate, body, *relay, [&] { record_upstream_success(key); });
  if (!failure) return Attempt::kAnswered;
  if (failure->no_client) {
    request.respond(500, "", "");
    return Attempt::kAnswered;
  }
  if (!failure->retryable) {
    record_upstream_rejection(key, failure->message);
    if (log_rejection) foundation::log_warn("[claude-proxy] " + failure->message);
    anthropic_error_response(request, failure->status, "api_error", failure->message);
    return Attempt::kAnswered;
  }
  record_upstream_failure(key, failure->message);
  latest = std::move(failure);
  return Attempt::kRetry;
}

void messages_route(ProxyRequest& request) {
  const auto primary = current_upstream();
  if (!primary || blank(primary->base_url))
    return anthropic_error_response(request, 503, "api_error", kNoUpstream);
  if (refuse_unkeyed_caller(request, *primary)) return;
  auto body = read_json_body(request);
  if (!body) return anthropic_error_response(request, 400, "invalid_request_error", body.error());
  const bool stream = stream_requested(*body);

  std::vector<ProxyTarget> candidates{*primary};
  std::vector<std::string> keys{breaker_key(*primary)};
  for (auto& member : failover_targets()) {
    if (blank(member.base_url)) continue;
    std::string key = breaker_key(member);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    candidates.push_back(std::move(member));
    keys.push_back(std::move(key));
  }

  std::optional<UpstreamFailure> latest;
  bool primary_tried = false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ProxyTarget& c = candidates[i];
    if (!admit_upstream(keys[i], breaker_now())) {
      foundation::log_warn("[claude-proxy] 上游 " + c.base_url + " 处于熔断状态，跳过");
      continue;
    }
    if (i > 0) {
      increment_failover_count();
      foundation::log_info("[claude-proxy] 自动转移：尝试备用上游 " + c.base_url);
    } else {
      primary_tried = true;
    }
    if (try_candidate(request, c, keys[i], *body, stream, true, latest) == Attempt::kAnswered)
      return;
    foundation::log_warn("[claude-proxy] 上游 " + c.base_url + " 失败（" + latest->message +
                         "），尝试下一候选");
  }
  if (!primary_tried) {
    foundation::log_warn("[claude-proxy] 所有候选均不可用，忽略熔断强行尝试主上游 " +
                         primary->base_url);
    if (try_candidate(request, *primary, keys[0], *body, stream, false, latest) ==
        Attempt::kAnswered)
      return;
  }
  foundation::log_warn("[claude-proxy] 请求最终失败：" + latest->message);
  anthropic_error_response(request, latest->status, "api_error", latest->message);
}

}  // namespace

Status ensure_server() {
  return with_running_flag([](bool& running) -> Status {
    if (running) return Ok();
    const std::uint16_t port = claude_proxy_port();
    auto acceptor = std::make_shared<tcp::acceptor>(io());
    boost::system::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      return Err("本地代理监听 127.0.0.1:" + std::to_string(port) + " 失败（端口可能被占用）：" +
                 ec.message());
    const std::uint16_t bound = acceptor->local_endpoint(ec).port();
    try {
      std::thread(proxy_accept_loop, acceptor).detach();
    } catch (const std::system_error& e) {
      return Err("本地代理监听 127.0.0.1:" + std::to_string(port) + " 失败（端口可能被占用）：" +
                 e.what());
    }
    note_bound_proxy_port(bound);
    running = true;
    foundation::log_info("[claude-proxy] 本地协议转换代理已启动 127.0.0.1:" +
                         std::to_string(bound));
    return Ok();
  });
}

void set_claude_desktop_gateway(GatewayHandler handler) {
  std::lock_guard lock(g_gateway_lock);
  g_gateway = std::move(handler);
}

bool refuse_foreign_caller(ProxyRequest& request) {
  const std::string port = std::to_string(claude_proxy_port());
  const auto host = request.header("host");
  const bool own_host =
      host && (*host == "127.0.0.1:" + port ||
               foundation::equals_ignoring_ascii_case(*host, "localhost:" + port));
  if (own_host && !request.header("origin")) return false;
  anthropic_error_response(request, 403, "permission_error",
                           "Lumenhold 本地代理只接受本机程序直接发来的请求");
  return true;
}

Result<Json> read_json_body(ProxyRequest& request) {
  auto body = request.read_body();
  if (!body) return Err("读取请求体失败：" + body.error());
  if (!foundation::is_valid_utf8(*body))
    return Err("读取请求体失败：stream did not contain valid UTF-8");
  auto value = foundation::parse_json(*body);
  if (!value) return Err("请求体不是有效 JSON：" + value.error());
  return value;
}

void handle_proxy_request(ProxyRequest& request) {
  if (request.header(kForwardedHeader))
    return anthropic_error_response(
        request, 508, "api_error",
        "Lumenhold 本地代理收到了自己转发的请求：上游地址指向了代理本身");
  const std::string_view path = request.path();
  if (path.substr(0, kDesktopPrefix.size()) == kDesktopPrefix) {
    GatewayHandler gateway;
    {
      std::lock_guard lock(g_gateway_lock);
      gateway = g_gateway;
    }
    if (gateway) return gateway(request);
    return anthropic_error_response(request, 404, "not_found_error",
                                    "未知路径：" + std::string(path));
  }
  if (refuse_foreign_caller(request)) return;
  if (request.method() != "POST")
    return anthropic_error_response(request, 404, "not_found_error",
                                    "Lumenhold Claude 代理仅支持 POST /v1/messages");
  if (path == "/v1/messages") return messages_route(request);
  if (path == "/v1/messages/count_tokens") return count_tokens_route(request);
  anthropic_error_response(request, 404, "not_found_error", "未知路径：" + std::string(path));
}

}  // namespace lumenhold::claude_proxy
