/*
 * Sends HTTP requests through libcurl and follows redirects itself, so that a request carrying a
 * key stays on its origin. For each hop a Transfer gathers the head line by line, then either
 * hands it and the body to the caller's sink or notes the next URL and drops the body. The client
 * resets and reuses one easy handle for each hop, so a client must not run two requests at once.
 * Beside this stand a stateful check of raw response head lines, which reports framing faults, and
 * functions that sort failure texts.
 */
#include "foundation/http_client.h"

#include <algorithm>
#include <chrono>

#include <cstdlib>

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/internal/curl_library.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/known_folders.h"

namespace lumenhold::foundation {

namespace {

using Clock = std::chrono::steady_clock;
using internal::CurlLibrary;

constexpr const char* kUserAgent = "Lumenhold/1.0";
constexpr int kMaxRedirects = 10;
constexpr const char* kCancelled = "请求已取消";
// http_failure_kind looks for "timed out" in the text, so this wording has to keep it.
constexpr const char* kTimedOut = "operation timed out";
// Names here must be lower case, as carries_key lowers the request's header names before
// comparing.
constexpr const char* kKeyHeaders[] = {"authorization", "x-api-key", "api-key", "x-goog-api-key",
                                       "proxy-authorization"};

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool carries_key(const HttpRequest& r) {
  // The flag covers a request whose secret does not show in one of the listed headers.
  if (r.carries_secret) return true;
  for (const auto& [name, value] : r.headers) {
    const std::string n = ascii_lower(name);
    for (const char* k : kKeyHeaders)
      if (n == k) return true;
  }
  return false;
}

// Other 3xx codes, such as 304, are not followed and reach the sink as ordinary answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` resolved against `base`; nullopt when it does not parse.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  const Result<CurlLibrary>& lib = internal::curl_library();
  if (!lib) return std::nullopt;
  const CurlLibrary& curl = *lib;
  CURLU* u = curl.url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  // Setting a second URL on the same handle resolves it against the first: base path /v1/x with
  // location "y" gives /v1/y, and an absolute location replaces the base.
  if (curl.url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl.url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl.url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
      out = text;
      // The text belongs to libcurl, so it is copied into `out` first and then released with
      // libcurl's own free.
      curl.free(text);
    }
  }
  curl.url_cleanup(u);
  return out;
}

// One response of one transfer: the head as it arrives, the body to a sink.
struct Transfer {
  Transfer(ResponseSink& s, std::uint64_t timeout, bool key, std::string u)
      : sink(s), timeout_secs(timeout), secret(key), url(std::move(u)) {}

  ResponseSink& sink;
  std::uint64_t timeout_secs;
  bool secret;  // follow only same-origin redirects
  std::string url;
  const std::function<bool(const std::string&)>* redirect_filter = nullptr;

  HttpResponseHead head;
  bool head_done = false;
  bool skip_body = false;  // a redirect we follow: its body is nobody's
  std::optional<std::string> next_url;
  bool cancelled = false;
  bool timed_out = false;
  // The clock starts when the object is made, and send makes one for each hop, so the time limit
  // begins again with every redirect.
  Clock::time_point started = Clock::now();
  Clock::time_point head_at{};

  // The limit applies twice, once up to the head and once from the head on: with 30 seconds, a
  // head arriving after 25 still leaves the body 30 more. Zero means no limit.
  bool past_deadline() const {
    if (timeout_secs == 0) return false;
    const auto limit = std::chrono::seconds(timeout_secs);
    return head_done ? Clock::now() - head_at > limit : Clock::now() - started > limit;
  }

  // Decides, once the head is complete, whether this response is the answer.
  bool finish_head() {
    // An interim response is forgotten and `head_done` stays false, so the final head that follows
    // is judged as if it were the first.
    if (head.status >= 100 && head.status < 200) {
      head = HttpResponseHead{};
      return true;
    }
    head_done = true;
    head_at = Clock::now();
    head.url = url;
    if (is_redirect(head.status)) {
      if (auto loc = head.header("location")) {
        auto target = resolve_url(url, *loc);
        // A redirect that is not followed is no error. Whether the location cannot be parsed,
        // leaves the origin of a request with a key, or is turned down by the filter, the 3xx
        // response itself goes to the sink.
        bool follow = target.has_value();
        if (follow && secret) {
          auto from = parse_absolute_url(url);
          auto to = parse_absolute_url(*target);
          follow = from && to && same_origin(*from, *to);
        }
        // The filter comes last and sees the resolved absolute URL, only for targets that passed
        // the tests before it.
        if (follow && redirect_filter != nullptr && *redirect_filter)
          follow = (*redirect_filter)(*target);
        if (follow) {
          // The transfer runs to its end with the body dropped, which lets libcurl keep the
          // connection for the next hop. The sink never hears of this response.
          skip_body = true;
          next_url = target;
          return true;
        }
      }
    }
    if (!sink.on_head(head)) {
      cancelled = true;
      return false;
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning a count other than the one offered makes libcurl abort, so 0 stops the transfer once
  // the sink has refused the head.
  if (add_response_head_line(std::string_view(data, size * n), t->head) && !t->finish_head())
    return 0;
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->skip_body) return size * n;
  if (!t->sink.on_body(std::string_view(data, size * n))) {
    // The flag is what lets perform report a cancellation; libcurl itself would only speak of a
    // failed write.
    t->cancelled = true;
    return 0;
  }
  return size * n;
}

// libcurl calls this even while no data moves, so a stalled transfer can still be cancelled or run
// out of time. A nonzero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink.cancelled()) {
    t->cancelled = true;
    return 1;
  }
  if (t->past_deadline()) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

class BufferSink final : public ResponseSink {
 public:
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::string body;
};

// libcurl keeps just the pointer to the header list, so this object must outlive easy_perform. The
// text of each line is copied on appending.
struct CurlList {
  explicit CurlList(const CurlLibrary& c) : curl(c) {}
  ~CurlList() { curl.slist_free_all(list); }
  void add(const std::string& line) { list = curl.slist_append(list, line.c_str()); }

  const CurlLibrary& curl;
  curl_slist* list = nullptr;
};

}  // namespace

bool add_response_head_line(std::string_view line, HttpResponseHead& head) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank line ends the head, and true tells the caller so; for other lines the result is
  // false.
  if (line.empty()) return true;
  if (line.rfind("HTTP/", 0) == 0) {
    // A status line begins a new head, so fields of an earlier one must not mix with it.
    head.headers.clear();
    // In "HTTP/1.1 404 Not Found" the first space is at index 8 and the three characters after it
    // give 404. Without a space the status is 0.
    const std::size_t sp = line.find(' ');
    head.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value may hold more of them. Repeated names stay
    // separate entries in order of arrival.
    head.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return false;
}

std::optional<std::string> response_head_line_fault(std::string_view line) {
  // Just one line end is taken off: a further carriage return stays in the line for the control
  // byte test below to judge.
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }
  if (line.empty() || line.starts_with("HTTP/")) return std::nullopt;
  // Tested ahead of the general control byte rule so that a NUL gets its own message.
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
  // "5, 6" yields "5" and "6", "a," yields "a" and an empty element, and an empty value yields one
  // empty element. Callers must expect empty elements.
  for (;;) {
    const std::size_t comma = value.find(',');
    fn(trim_ows(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

// Takes the lines of a head one by one, in order and including the blank last one, and returns the
// first fault. Single-line faults come back at once; contradictions between fields are only found
// at the blank line, because fields may arrive in any order.
std::optional<std::string> ResponseHeadCheck::line(std::string_view line) {
  if (auto fault = response_head_line_fault(line)) return fault;
  bytes_ += line.size();
  if (bytes_ > kResponseHeadLimit) return std::string("Too large response head (over 64 KiB)");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Whatever an interim head left behind, its lengths, codings and byte count, is dropped here, so
  // each head is measured and judged alone.
  if (line.starts_with("HTTP/")) {
    *this = ResponseHeadCheck{};
    bytes_ = line.size();
    const std::size_t sp = line.find(' ');
    switching_ = sp != std::string_view::npos && line.substr(sp + 1, 3) == "101";
    return std::nullopt;
  }
  if (!line.empty()) {
    // The colon is certain to be there, since response_head_line_fault has already turned away
    // field lines without one.
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (equals_ignoring_ascii_case(name, "content-length")) {
      for_each_element(value, [&](std::string_view n) {
        // Eighteen digits at most keep the number within a signed 64-bit integer.
        const bool digits = !n.empty() && n.size() <= 18 &&
                            n.find_first_not_of("0123456789") == std::string_view::npos;
        // Lengths are compared as text: "5, 5" is accepted, while "5, 6" and "5, 05" are marked
        // bad. The mark holds until the next status line.
        if (!digits || (length_ && *length_ != n)) length_bad_ = true;
        if (digits && !length_) length_ = std::string(n);
      });
    } else if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      codings_.add(value);
    }
    return std::nullopt;
  }
  // After a 101 the connection speaks another protocol, so no HTTP body follows whose end could be
  // found.
  if (switching_) return std::string("Weird server reply");
  if (length_bad_) return std::string("Invalid Content-Length in the response");
  // Each of the two fields gives its own end of the body, and readers that choose differently
  // would disagree on where the next response begins.
  if (codings_.present() && (length_ || length_bad_))
    return std::string("Content-Length beside Transfer-Encoding in the response");
  // Only "chunked", once and last, tells where the body ends.
  if (codings_.present() && (!codings_.chunked() || codings_.codings_before_last() > 0))
    return std::string("Unsupported transfer coding in the response");
  return std::nullopt;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equals_ignoring_ascii_case(n, name)) return v;
  return std::nullopt;
}

std::optional<std::string> proxy_from_environment() {
  for (const char* var : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto value = platform::env_var(var);
    // An unusable value does not end the search: the next variable is tried. A loopback proxy on
    // port 9 is passed over this way, while one on port 8080 is taken.
    if (!value || !is_valid_utf8(*value)) continue;
    const std::string text = trim(*value);
    if (text.empty()) continue;
    auto url = parse_absolute_url(text);
    if (!url) continue;
    // "localhost:0" or ":9" placeholders mean "no proxy" to some tools.
    if (is_loopback_host(url->host) && (!url->port || *url->port == 0 || *url->port == 9)) continue;
    return text;
  }
  return std::nullopt;
}

// Owns the easy handle and releases it on destruction, but only refers to the library table, which
// must outlive it.
struct HttpClient::Impl {
  explicit Impl(const CurlLibrary& c) : curl(c) {}

  const CurlLibrary& curl;
  CURL* easy = nullptr;
  std::uint64_t timeout_secs = 0;
  std::uint64_t connect_timeout_secs = 0;  // 0: the same as timeout_secs
  std::uint64_t whole_timeout_ms = 0;      // 0: none
  std::string proxy;
  std::function<bool(const std::string&)> redirect_filter;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (easy != nullptr) curl.easy_cleanup(easy);
  }

  // One request and one response, no redirect followed by libcurl itself.
  Result<HttpResponseHead> perform(const HttpRequest& req, Transfer& t) {
    // The reset clears every option of the last hop while keeping open connections, so each option
    // needed has to be set again below.
    curl.easy_reset(easy);
    // Cleared so that the text of an earlier failure cannot be reported for this one.
    error[0] = '\0';
    CurlList headers(curl);
    bool has_agent = false;
    for (const auto& [name, value] : req.headers) {
      has_agent = has_agent || ascii_lower(name) == "user-agent";
      headers.add(name + ": " + value);
    }
    // A header without a value removes it: libcurl would otherwise send "Expect: 100-continue"
    // with larger bodies and wait for the server's go-ahead.
    headers.add("Expect:");
    curl.easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Set even when empty, because libcurl would otherwise read the proxy variables itself and
    // skip the tests of proxy_from_environment.
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    // Without this a proxy's reply to CONNECT would reach on_header and be taken for the server's
    // head.
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!has_agent) curl.easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    // Tests point the outside hosts at loopback fakes signed by a CA of their own.
    if (const char* ca = std::getenv("LUMENHOLD_CA_FILE"); ca && *ca)
      curl.easy_setopt(easy, CURLOPT_CAINFO, ca);
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    const std::uint64_t connect_limit =
        connect_timeout_secs > 0 ? connect_timeout_secs : timeout_secs;
    // With both limits at 0 the option stays unset and libcurl's own default connect limit
    // applies.
    if (connect_limit > 0)
      curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_limit));
    if (whole_timeout_ms > 0)
      curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(whole_timeout_ms));
    if (req.method == "GET") {
      curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // For other methods the body makes libcurl build a POST, and the custom word replaces its
      // name. A body given with GET or HEAD is not sent.
      if (req.method != "POST") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      if (req.method == "POST" || !req.body.empty()) {
        curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(req.body.size()));
        // libcurl does not copy the body, so the request must stay unchanged until easy_perform
        // returns. The explicit size lets it contain NUL bytes.
        curl.easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
      }
    }
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default, and without them neither the deadline nor the sink's
    // cancellation would be noticed.
    curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl.easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl.easy_perform(easy);
    // The flags are read before `rc`, since a stop made by a callback comes back as a generic
    // libcurl error that would hide its cause.
    if (t.cancelled) return Err(kCancelled);
    if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return Err(kTimedOut);
    if (rc != CURLE_OK)
      return Err(error[0] != '\0' ? std::string(error) : std::string(curl.easy_strerror(rc)));
    if (!t.head_done) t.finish_head();
    return t.head;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from client has no Impl left, so it may only be destroyed or assigned to.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const std::string& HttpClient::proxy() const { return impl_->proxy; }

void HttpClient::set_redirect_filter(std::function<bool(const std::string& url)> accept) {
  impl_->redirect_filter = std::move(accept);
}

Result<HttpResponseHead> HttpClient::send(const HttpRequest& request, ResponseSink& sink) {
  // Decided once from the original request, because the headers go along unchanged on every hop.
  const bool secret = carries_key(request);
  HttpRequest current = request;
  for (int hops = 0;; ++hops) {
    Transfer t(sink, impl_->timeout_secs, secret, current.url);
    t.redirect_filter = &impl_->redirect_filter;
    auto head = impl_->perform(current, t);
    if (!head || !t.next_url) return head;
    // Ten redirects are followed; the eleventh, seen when `hops` is 10, is the error.
    if (hops + 1 > kMaxRedirects) return Err("too many redirects");
    // As browsers do: 303, and 301/302 after a POST, continue as a GET.
    if (head->status == 303 ||
        ((head->status == 301 || head->status == 302) && current.method == "POST")) {
      // A POST answered with 302 goes on as a GET without a body, while 307 and 308 keep method
      // and body. HEAD stays HEAD, so no body is asked for.
      if (current.method != "HEAD") current.method = "GET";
      current.body.clear();
    }
    current.url = *t.next_url;
  }
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  BufferSink sink;
  auto head = send(request, sink);
  if (!head) return std::move(head).take_error();
  HttpResponse out;
  // Moves the head into the base part of the response; the body is then added from the sink.
  static_cast<HttpResponseHead&>(out) = std::move(*head);
  out.body = std::move(sink.body);
  return out;
}

Result<HttpClient> build_http_client(std::uint64_t timeout_secs) {
  const Result<CurlLibrary>& curl = internal::curl_library();
  if (!curl) return Err("HTTP client error: " + curl.error());
  auto impl = std::make_unique<HttpClient::Impl>(*curl);
  impl->easy = curl->easy_init();
  if (impl->easy == nullptr) return Err("HTTP client error: curl_easy_init failed");
  impl->timeout_secs = timeout_secs;
  // An empty proxy text tells libcurl to connect directly.
  impl->proxy = proxy_from_environment().value_or("");
  return HttpClient(std::move(impl));
}

Result<HttpClient> build_loopback_http_client(std::chrono::milliseconds whole_request) {
  // With 0 the separate limits on head and body are off, leaving the limit on the whole request to
  // govern.
  auto client = build_http_client(0);
  if (!client) return client;
  // A proxy from the environment would look for the loopback address on its own machine, so it is
  // removed.
  client->impl_->proxy.clear();
  // At least 1, because 0 stands for no limit: a budget already used up, say -5 ms, must end the
  // request quickly and not let it run forever.
  client->impl_->whole_timeout_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, whole_request.count()));
  return client;
}

Result<HttpClient> build_streaming_http_client(std::uint64_t connect_timeout_secs) {
  auto client = build_http_client(0);
  // Only connecting is limited; a stream may then stay silent for any length of time and ends
  // early through the sink.
  if (client) client->impl_->connect_timeout_secs = connect_timeout_secs;
  return client;
}

HttpFailureKind http_failure_kind(std::string_view text) {
  // Timeouts are tested first, so "Failed to connect: Connection timed out" counts as a timeout.
  // The match relies on libcurl's English wording.
  if (text.find("timed out") != std::string_view::npos) return HttpFailureKind::kTimedOut;
  for (const char* connect :
       {"Failed to connect", "Couldn't connect", "Could not resolve", "Couldn't resolve"})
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
  // A text that fits no group is returned unchanged; otherwise the original follows in brackets,
  // so its detail is kept.
  if (!words) return std::string(text);
  return std::string(words) + "（" + std::string(text) + "）";
}

}  // namespace lumenhold::foundation
