#include "claude_proxy/upstream_client.h"

#include <mutex>
#include <vector>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/request_conversion.h"
#include "foundation/http_client.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

using foundation::HttpClient;
using foundation::HttpRequest;
using foundation::HttpResponseHead;
using foundation::Json;

constexpr std::size_t kErrorBodyChars = 600;
// Enough of an error body for the message; the rest is not read.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;
constexpr std::size_t kIdleClientsKept = 128;

// Idle clients, each holding its open upstream connections. A request takes
// one for its whole attempt and gives it back, so connections are reused
// across requests and threads without two threads ever sharing a handle.
class ClientPool {
 public:
  Result<HttpClient> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        HttpClient c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    return foundation::build_streaming_http_client(kProxyConnectTimeoutSecs);
  }

  void give(HttpClient client) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleClientsKept) idle_.push_back(std::move(client));
  }

 private:
  std::mutex mutex_;
  std::vector<HttpClient> idle_;
};

ClientPool& client_pool() {
  static ClientPool pool;
  return pool;
}

// Gives the client back to the pool when the attempt ends, however it ends.
class PooledClient {
 public:
  explicit PooledClient(HttpClient c) : client_(std::move(c)) {}
  ~PooledClient() {
    if (keep_) client_pool().give(std::move(client_));
  }
  HttpClient& operator*() { return client_; }
  // A transfer broken off for a client that left is not worth keeping.
  void discard() { keep_ = false; }

 private:
  HttpClient client_;
  bool keep_ = true;
};

std::string base_without_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

class Exchange final : public foundation::ResponseSink {
 public:
  explicit Exchange(ReplyRelay& relay) : relay_(relay) {}

  bool on_head(const HttpResponseHead& head) override {
    status_ = head.status;
    if (status_ >= 300) return true;
    relay_.begin();
    began_ = true;
    return true;
  }

  bool on_body(std::string_view chunk) override {
    if (began_) return relay_.body(chunk);
    if (status_ < 400) return false;  // a redirect's body is nobody's
    const std::size_t room = kErrorBodyBytes - error_body_.size();
    error_body_.append(chunk.substr(0, room));
    return error_body_.size() < kErrorBodyBytes;
  }

  // A client that goes away ends the transfer at any stage, the wait for the
  // head included.
  bool cancelled() override { return relay_.cancelled(); }

  bool began() const { return began_; }
  long status() const { return status_; }
  const std::string& error_body() const { return error_body_; }

 private:
  ReplyRelay& relay_;
  long status_ = 0;
  bool began_ = false;
  std::string error_body_;
};

HttpRequest upstream_request(const ProxyTarget& target, const Json& body) {
  HttpRequest req;
  req.method = "POST";
  const std::string base = base_without_slashes(target.base_url);
  if (target.mode == UpstreamMode::kAnthropic) {
    req.url = base + "/v1/messages";
    req.headers = {{"x-api-key", target.api_key},
                   {"anthropic-version", "2023-06-01"},
                   {"Content-Type", "application/json"}};
    if (body.is_object() && !foundation::trim(target.model).empty()) {
      Json copy = body;
      copy["model"] = target.model;
      req.body = internal::compact_json(copy);
    } else {
      req.body = internal::compact_json(body);
    }
  } else {
    req.url = base + "/chat/completions";
    req.headers = {{"Authorization", "Bearer " + target.api_key},
                   {"Content-Type", "application/json"}};
    req.body = internal::compact_json(anthropic_request_to_openai(body, target.model));
  }
  req.headers.emplace_back("User-Agent", std::string(kProxyUserAgent));
  req.headers.emplace_back(std::string(kForwardedHeader), "1");
  return req;
}

}  // namespace

std::optional<UpstreamFailure> send_upstream(const ProxyTarget& target, const Json& body,
                                             ReplyRelay& relay,
                                             const std::function<void()>& accepted) {
  auto built = client_pool().take();
  if (!built) return UpstreamFailure{false, 500, built.error(), true};
  PooledClient client(std::move(*built));
  const HttpRequest req = upstream_request(target, body);
  Exchange exchange(relay);
  auto head = (*client).send(req, exchange);
  if (!head && relay.cancelled()) client.discard();
  if (exchange.began()) {
    auto incomplete = relay.end(head ? std::nullopt : std::optional<std::string>(head.error()));
    if (!incomplete) {
      accepted();
      relay.deliver();
    }
    return incomplete;
  }
  if (exchange.status() >= 300 && exchange.status() < 400)
    return UpstreamFailure{
        true, 502,
        "上游返回 " + std::to_string(exchange.status()) + "：代理不跟随重定向（请检查 Base URL）"};
  if (exchange.status() >= 400) {
    const long status = exchange.status();
    UpstreamFailure f;
    f.status = static_cast<std::uint16_t>(status);
    f.retryable = status >= 500 || status == 429;
    f.message = "上游返回 " + std::to_string(status) + "：" +
                foundation::truncate_chars(utf8_lossy(exchange.error_body()), kErrorBodyChars);
    return f;
  }
  return UpstreamFailure{true, 502,
                         "上游连接失败：" + (head ? std::string("no response") : head.error())};
}

std::optional<PlainAnswer> post_upstream(const std::string& url, const std::string& api_key,
                                         std::string body) {
  auto built = client_pool().take();
  if (!built) return std::nullopt;
  PooledClient client(std::move(*built));
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"x-api-key", api_key},
                 {"anthropic-version", "2023-06-01"},
                 {"Content-Type", "application/json"},
                 {"User-Agent", std::string(kProxyUserAgent)},
                 {std::string(kForwardedHeader), "1"}};
  req.body = std::move(body);
  auto res = (*client).send(req);
  if (!res) return std::nullopt;
  return PlainAnswer{res->status, std::move(res->body)};
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace lumenhold::claude_proxy
