#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/async_http_client.h"
#include "net/internal/body_filter.h"
#include "net/internal/proxy_choice.h"
#include "net/internal/redirects.h"
#include "platform/known_folders.h"

namespace lumenhold::net {

namespace asio = boost::asio;

namespace {

constexpr int kMaxRedirects = 10;
constexpr const char* kTimedOut = "operation timed out";
constexpr const char* kKeyHeaders[] = {"authorization", "x-api-key", "api-key", "x-goog-api-key",
                                       "proxy-authorization"};
// How often a sink is asked whether to stop while nothing arrives.
constexpr auto kCancelPoll = std::chrono::milliseconds(200);
// Connecting is bounded even where the client sets no limit.
constexpr std::uint64_t kDefaultConnectSecs = 300;

bool carries_key(const HttpRequest& r) {
  if (r.carries_secret) return true;
  for (const auto& [name, value] : r.headers) {
    const std::string n = foundation::ascii_lower(name);
    for (const char* k : kKeyHeaders)
      if (n == k) return true;
  }
  return false;
}

class BufferSink final : public ResponseSink {
 public:
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::string body;
};

// When a hop must be over, on foundation::monotonic_millis: the whole
// request within `whole`, else the head within `timeout` of the start and
// the body within `timeout` of the head.
struct HopDeadlines {
  std::uint64_t started = 0;
  std::chrono::milliseconds whole{0};
  std::chrono::milliseconds timeout{0};
};

// One request and its response on the engine, passed on to the caller's sink
// through the body filter on the calling thread, which runs the loop; a
// redirect to be followed stops there, its body unread. The deadline is also
// looked at with each body piece, since the engine hands on piece after
// piece without going back to the loop while a body keeps coming.
class HopSink final : public AsyncResponseSink {
 public:
  HopSink(ResponseSink& sink, const HttpRequest& request, bool secret,
          const std::function<bool(const std::string&)>& filter, HopDeadlines deadlines)
      : body_(sink, request.body_limit, request.method == "HEAD"),
        limit_(request.body_limit),
        sink_(sink),
        url_(request.url),
        secret_(secret),
        filter_(filter),
        deadlines_(deadlines) {}

  bool on_head(const HttpResponseHead& head) override {
    if (gone_) return false;
    head_ = head;
    head_at_ = foundation::monotonic_millis();
    if (internal::is_redirect(head.status)) {
      if (auto location = head.header("location");
          location && !foundation::trim(*location).empty()) {
        std::string target = internal::resolve_url(url_, foundation::trim(*location));
        if (internal::may_follow(url_, target, secret_, filter_)) {
          next_url = std::move(target);
          return false;
        }
      }
    }
    return body_.on_head(head_);
  }
  bool on_body(std::string_view chunk) override {
    if (gone_) return false;
    if (late(foundation::monotonic_millis())) {
      timed_out = true;
      return false;
    }
    return body_.on_body(chunk);
  }
  std::optional<std::uint64_t> body_limit() const override { return limit_; }
  void on_done(Status r) override {
    if (r && !gone_ && !body_.finish()) r = *body_.failure();
    // The engine held the body to the cap.
    if (!r && r.error_kind() == ErrorKind::kTooLarge && !gone_ && !body_.failure())
      sink_.on_over_limit();
    result = std::move(r);
    done = true;
  }

  // The time the hop must be over by, if any.
  std::optional<std::uint64_t> deadline() const {
    if (deadlines_.whole.count() > 0)
      return deadlines_.started + static_cast<std::uint64_t>(deadlines_.whole.count());
    if (deadlines_.timeout.count() > 0)
      return head_at_.value_or(deadlines_.started) +
             static_cast<std::uint64_t>(deadlines_.timeout.count());
    return std::nullopt;
  }
  bool late(std::uint64_t now) const {
    const auto due = deadline();
    return due && now >= *due;
  }

  // Why the filter stopped the body, if it did.
  const std::optional<Error>& refusal() const { return body_.failure(); }
  bool cancelled() { return sink_.cancelled(); }

  // The caller's sink is not called again.
  void let_go() { gone_ = true; }

  HttpResponseHead head_;
  std::optional<std::string> next_url;
  Status result = Ok();
  bool done = false;
  bool timed_out = false;

 private:
  internal::BodyFilter body_;
  std::uint64_t limit_;
  ResponseSink& sink_;
  const std::string& url_;
  bool secret_;
  const std::function<bool(const std::string&)>& filter_;
  HopDeadlines deadlines_;
  std::optional<std::uint64_t> head_at_;
  bool gone_ = false;
};

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (foundation::equals_ignoring_ascii_case(n, name)) return true;
  return false;
}

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (foundation::equals_ignoring_ascii_case(n, name)) return v;
  return std::nullopt;
}

std::optional<std::string> proxy_from_environment() {
  internal::ProxyChoice choice = internal::choose_proxy(platform::env_var);
  if (!choice.proxy) return std::nullopt;
  return std::move(choice.chosen);
}

struct HttpClient::Impl {
  asio::io_context io{1};
  std::unique_ptr<AsyncHttpClient> engine;  // its one loop is `io`
  std::uint64_t timeout_secs = 0;           // the head, then again the body
  std::chrono::milliseconds whole{0};       // each request, start to end
  std::string proxy;
  std::function<bool(const std::string&)> redirect_filter;

  // A client on an engine whose one loop is `io`. Error: "HTTP client error: …".
  static Result<std::unique_ptr<Impl>> start(std::uint64_t connect_secs, bool direct) {
    auto impl = std::make_unique<Impl>();
    AsyncHttpClientOptions options;
    options.loops = 0;
    options.connect_timeout_secs = connect_secs;
    options.direct = direct;
    auto engine = AsyncHttpClient::start(options);
    if (!engine) return std::move(engine).take_error();
    if (auto attached = (*engine)->attach(impl->io); !attached) return Err(attached.error());
    impl->engine = std::move(*engine);
    if (!direct) impl->proxy = proxy_from_environment().value_or("");
    return impl;
  }

  ~Impl() {
    if (engine) engine->detach();
    engine.reset();
  }

  // One request and one response; `next_url` set for a redirect to follow.
  Result<HttpResponseHead> hop(const HttpRequest& request, ResponseSink& sink, bool secret,
                               std::optional<std::string>& next_url) {
    const HopDeadlines deadlines{foundation::monotonic_millis(), whole,
                                 std::chrono::seconds(timeout_secs)};
    auto hop = std::make_shared<HopSink>(sink, request, secret, redirect_filter, deadlines);
    std::shared_ptr<AsyncTransfer> transfer;
    io.restart();
    auto work = asio::make_work_guard(io);
    // Started from within the loop, so that the transfer runs on it.
    asio::post(io, [this, &transfer, &request, sink = std::shared_ptr<AsyncResponseSink>(hop)] {
      transfer = engine->send(request, std::chrono::milliseconds(0), sink);
    });
    bool stopping = false;
    while (!hop->done) {
      const auto deadline = hop->deadline();
      std::chrono::milliseconds wait = kCancelPoll;
      if (!stopping && deadline) {
        const std::uint64_t now = foundation::monotonic_millis();
        const auto left = std::chrono::milliseconds(*deadline > now ? *deadline - now : 0);
        wait = std::min(wait, left);
      }
      try {
        // A time already past runs nothing.
        if (wait.count() <= 0) {
          io.poll_one();
        } else {
          io.run_one_for(wait);
        }
      } catch (...) {
        // The caller's sink threw: the transfer ends here, told nothing more.
        hop->let_go();
        if (transfer) transfer->cancel();
        while (!hop->done) io.run_one_for(kCancelPoll);
        throw;
      }
      if (hop->done || stopping || !transfer) continue;
      if (hop->late(foundation::monotonic_millis())) {
        hop->timed_out = true;
      } else if (!hop->cancelled()) {
        continue;
      }
      stopping = true;
      transfer->cancel();
    }
    if (hop->timed_out) return Err(ErrorKind::kTimedOut, kTimedOut);
    if (hop->next_url) {
      next_url = std::move(hop->next_url);
      return hop->head_;
    }
    if (hop->refusal()) return *hop->refusal();
    if (!hop->result) {
      // The connect time-out, in the words of every other.
      if (hop->result.error_kind() == ErrorKind::kTimedOut)
        return Err(ErrorKind::kTimedOut, kTimedOut);
      return hop->result.failure();
    }
    return hop->head_;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const std::string& HttpClient::proxy() const { return impl_->proxy; }

void HttpClient::set_redirect_filter(std::function<bool(const std::string& url)> accept) {
  impl_->redirect_filter = std::move(accept);
}

Result<HttpResponseHead> HttpClient::send(const HttpRequest& request, ResponseSink& sink) {
  const bool secret = carries_key(request);
  HttpRequest current = request;
  // Asked for as it is; a coded body that comes all the same is decoded.
  if (!has_header(current.headers, "accept-encoding"))
    current.headers.emplace_back("Accept-Encoding", "identity");
  for (int hops = 0;; ++hops) {
    std::optional<std::string> next_url;
    auto head = impl_->hop(current, sink, secret, next_url);
    if (!head || !next_url) return head;
    if (hops + 1 > kMaxRedirects) return Err(ErrorKind::kBadReply, "too many redirects");
    // As browsers do: 303, and 301/302 after a POST, continue as a GET.
    if (head->status == 303 ||
        ((head->status == 301 || head->status == 302) && current.method == "POST")) {
      if (current.method != "HEAD") current.method = "GET";
      current.body.clear();
    }
    current.url = std::move(*next_url);
  }
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  BufferSink sink;
  auto head = send(request, sink);
  if (!head) return std::move(head).take_error();
  HttpResponse out;
  static_cast<HttpResponseHead&>(out) = std::move(*head);
  out.body = std::move(sink.body);
  return out;
}

Result<HttpClient> build_http_client(std::uint64_t timeout_secs) {
  auto impl = HttpClient::Impl::start(timeout_secs > 0 ? timeout_secs : kDefaultConnectSecs, false);
  if (!impl) return std::move(impl).take_error();
  (*impl)->timeout_secs = timeout_secs;
  return HttpClient(std::move(*impl));
}

Result<HttpClient> build_loopback_http_client(std::chrono::milliseconds whole_request) {
  auto impl = HttpClient::Impl::start(0, true);
  if (!impl) return std::move(impl).take_error();
  (*impl)->whole = std::max(std::chrono::milliseconds(1), whole_request);
  return HttpClient(std::move(*impl));
}

}  // namespace lumenhold::net
