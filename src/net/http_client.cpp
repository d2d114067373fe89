#include "net/http_client.h"

#include <algorithm>
#include <charconv>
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
#include "net/internal/socks5.h"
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

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const std::size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t next = in.find('/', 1);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

// `location` resolved against the absolute URL `base` (RFC 3986 5.2).
std::string resolve_url(std::string_view base, std::string_view location) {
  const std::size_t colon = location.find(':');
  const std::size_t first_cut = location.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && colon < first_cut &&
      foundation::is_ascii_alpha(location.front()) &&
      location.substr(0, colon).find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
          std::string_view::npos)
    return std::string(location);
  const std::size_t scheme_end = base.find("://");
  const std::string_view scheme = base.substr(0, scheme_end + 1);
  if (location.starts_with("//")) return std::string(scheme).append(location);
  const std::size_t path_at = base.find_first_of("/?#", scheme_end + 3);
  const std::string_view origin = base.substr(0, path_at);
  std::string_view rest = path_at == std::string_view::npos ? "" : base.substr(path_at);
  rest = rest.substr(0, rest.find('#'));
  const std::string_view path = rest.substr(0, rest.find('?'));
  std::string out(origin);
  if (location.front() == '#') return out.append(rest).append(location);
  if (location.front() == '?') return out.append(path.empty() ? "/" : path).append(location);
  const std::size_t tail_at = location.find_first_of("?#");
  const std::string_view ref_path = location.substr(0, tail_at);
  const std::string_view ref_tail =
      tail_at == std::string_view::npos ? "" : location.substr(tail_at);
  std::string merged;
  if (ref_path.starts_with('/')) {
    merged = ref_path;
  } else if (path.empty()) {
    merged = "/" + std::string(ref_path);
  } else {
    merged = std::string(path.substr(0, path.rfind('/') + 1)).append(ref_path);
  }
  return out.append(remove_dot_segments(merged)).append(ref_tail);
}

// Whether a redirect from `from` to `to` is followed.
bool may_follow(const std::string& from, const std::string& to, bool secret,
                const std::function<bool(const std::string&)>& filter) {
  auto target = foundation::parse_absolute_url(to);
  if (!target) return false;
  if (secret) {
    auto origin = foundation::parse_absolute_url(from);
    if (!origin || !foundation::same_origin(*origin, *target)) return false;
  }
  return !filter || filter(to);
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
    if (is_redirect(head.status)) {
      if (auto location = head.header("location");
          location && !foundation::trim(*location).empty()) {
        std::string target = resolve_url(url_, foundation::trim(*location));
        if (may_follow(url_, target, secret_, filter_)) {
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

bool add_response_head_line(std::string_view line, HttpResponseHead& head) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return true;
  if (line.rfind("HTTP/", 0) == 0) {
    head.headers.clear();
    const std::size_t sp = line.find(' ');
    head.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    head.headers.emplace_back(std::string(line.substr(0, colon)),
                              foundation::trim(line.substr(colon + 1)));
  }
  return false;
}

std::optional<std::string> response_head_line_fault(std::string_view line) {
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }
  if (line.empty() || line.starts_with("HTTP/")) return std::nullopt;
  if (line.find('\0') != std::string_view::npos) return std::string("Nul byte in header");
  if (!http_framing::field_value_allowed(line))
    return std::string("Malformed response header: a control byte in a field");
  if (line.front() == ' ' || line.front() == '\t')
    return std::string("Malformed response header: a folded field line");
  if (line.find(':') == std::string_view::npos) return std::string("Header without colon");
  return std::nullopt;
}

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `fn` with each element of a comma-separated field value, trimmed.
template <class Fn>
void for_each_element(std::string_view value, Fn&& fn) {
  for (;;) {
    const std::size_t comma = value.find(',');
    fn(trim_ows(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> ResponseHeadCheck::line(std::string_view line) {
  if (auto fault = response_head_line_fault(line)) return fault;
  bytes_ += line.size();
  if (bytes_ > kResponseHeadLimit) return std::string("Too large response head (over 64 KiB)");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    *this = ResponseHeadCheck{};
    bytes_ = line.size();
    const std::size_t sp = line.find(' ');
    switching_ = sp != std::string_view::npos && line.substr(sp + 1, 3) == "101";
    return std::nullopt;
  }
  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (foundation::equals_ignoring_ascii_case(name, "content-length")) {
      for_each_element(value, [&](std::string_view n) {
        const bool digits = !n.empty() && n.size() <= 18 &&
                            n.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || (length_ && *length_ != n)) length_bad_ = true;
        if (digits && !length_) length_ = std::string(n);
      });
    } else if (foundation::equals_ignoring_ascii_case(name, "transfer-encoding")) {
      codings_.add(value);
    }
    return std::nullopt;
  }
  if (switching_) return std::string("Weird server reply");
  if (length_bad_) return std::string("Invalid Content-Length in the response");
  if (codings_.present() && (length_ || length_bad_))
    return std::string("Content-Length beside Transfer-Encoding in the response");
  // Only "chunked", once and last, tells where the body ends.
  if (codings_.present() && (!codings_.chunked() || codings_.codings_before_last() > 0))
    return std::string("Unsupported transfer coding in the response");
  return std::nullopt;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (foundation::equals_ignoring_ascii_case(n, name)) return v;
  return std::nullopt;
}

std::string with_proxy_refusal(std::string words, std::string_view text) {
  // "Can't complete SOCKS5 connection to {host:port}. ({code})"
  constexpr std::string_view kRefused = "Can't complete SOCKS5 connection to ";
  if (text.find(kRefused) == std::string_view::npos || !text.ends_with(")")) return words;
  const std::size_t open = text.rfind(". (");
  if (open == std::string_view::npos) return words;
  const std::string_view digits = text.substr(open + 3, text.size() - open - 4);
  int code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (ec != std::errc() || end != digits.data() + digits.size()) return words;
  return words + "（the proxy refused: " + internal::socks5_reply_words(code) + "）";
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

Result<HttpClient> build_streaming_http_client(std::uint64_t connect_timeout_secs) {
  auto impl = HttpClient::Impl::start(
      connect_timeout_secs > 0 ? connect_timeout_secs : kDefaultConnectSecs, false);
  if (!impl) return std::move(impl).take_error();
  return HttpClient(std::move(*impl));
}

HttpFailureKind http_failure_kind(std::string_view text) {
  if (text.find("timed out") != std::string_view::npos) return HttpFailureKind::kTimedOut;
  // A SOCKS5 proxy that could not reach the host, or whose connection broke
  // before the tunnel was open, is a connection that could not be made.
  for (const char* connect :
       {"Failed to connect", "Couldn't connect", "Could not resolve", "Couldn't resolve",
        "Can't complete SOCKS5 connection", "SOCKS5: connection to proxy"})
    if (text.find(connect) != std::string_view::npos) return HttpFailureKind::kConnect;
  return HttpFailureKind::kOther;
}

std::string describe_send_failure(std::string_view text) {
  const auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  const char* words = nullptr;
  if (http_failure_kind(text) == HttpFailureKind::kTimedOut) {
    words = "请求超时";
  } else if (has("Could not resolve") || has("Couldn't resolve")) {
    words = "无法解析域名";
  } else if (http_failure_kind(text) == HttpFailureKind::kConnect) {
    words = "无法连接服务器";
  } else if (has("SSL") || has("certificate")) {
    words = "安全连接失败";
  }
  if (!words) return std::string(text);
  return std::string(words) + "（" + std::string(text) + "）";
}

}  // namespace lumenhold::net
