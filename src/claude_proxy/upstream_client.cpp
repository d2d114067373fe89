/*
 * Sends proxied requests upstream and sorts each answer into a relayed reply or an
 * UpstreamFailure. The asynchronous and the blocking send share upstream_request for the request
 * and Tap for judging the answer. They differ in the thread: RelaySink runs Tap where the client
 * delivers, while HandOver queues the pieces so that the blocking caller runs Tap itself.
 * post_async and post bypass Tap and return a small body whole through PlainSink. start() has to
 * succeed first; until then the send and post calls report a failure or an empty answer.
 */
#include "claude_proxy/upstream_client.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "net/failure_words.h"
#include "net/http_server.h"

namespace lumenhold::claude_proxy {

namespace {

using foundation::Json;
using net::AsyncHttpClient;
using net::AsyncResponseSink;
using net::HttpHeaders;
using net::HttpRequest;
using net::HttpResponseHead;

// Limits what the failure message quotes; kErrorBodyBytes limits what is read for it.
constexpr std::size_t kErrorBodyChars = 600;
// Enough of an error body for the message; the rest is not read.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;
// A token count is a few bytes.
constexpr std::size_t kPlainBodyBytes = 64 * 1024;
// For transfers started off the server's threads (the blocking forms).
constexpr std::size_t kUpstreamLoops = 1;
// What the loop hands over to a blocking caller before it waits for it.
constexpr std::size_t kHandOverBytes = 1024 * 1024;
// Cancellation is polled, not signalled, so a blocked thread notices it after about this long.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
constexpr std::string_view kCancelled = "请求已取消";

// Handed out by send_async when there is no client, so the caller still gets an object it can
// cancel.
class NoTransfer final : public UpstreamTransfer {
 public:
  void cancel() override {}
};

// One upstream answer as the failover walk sees it: a 2xx goes to the relay,
// an error body is kept for its message, a redirect's body is dropped.
class Tap {
 public:
  // `api_key` (the target's) is read until conclude() has returned.
  Tap(ReplyRelay& relay, std::string_view api_key) : relay_(relay), api_key_(api_key) {}

  // Answers whether to go on with the transfer. Only an unencoded answer below 300 begins the
  // relay; with any other the relay stays untouched.
  bool on_head(const HttpResponseHead& head) {
    status_ = head.status;
    // The first of each, as HttpResponseHead::header finds it, in one pass.
    const std::string* encoding = nullptr;
    const std::string* type = nullptr;
    // The lengths 16 and 12 are those of the two header names and spare most headers the
    // comparison; a changed name needs its length changed too.
    for (const auto& [name, value] : head.headers) {
      if (encoding == nullptr && name.size() == 16 &&
          foundation::equals_ignoring_ascii_case(name, "content-encoding"))
        encoding = &value;
      if (type == nullptr && name.size() == 12 &&
          foundation::equals_ignoring_ascii_case(name, "content-type"))
        type = &value;
    }
    if (encoding != nullptr) {
      // " GZIP " is kept as "gzip", while a blank value or "identity" counts as no encoding. This
      // is noted for error answers too, whose message then names the coding.
      std::string coding = foundation::ascii_lower(foundation::trim(*encoding));
      if (!coding.empty() && coding != "identity") encoding_ = std::move(coding);
    }
    // Goes on so that an error body can be read; on_body refuses a redirect's.
    if (status_ >= 300) return true;
    // Bytes the relays could not read: asked for identity, so not a reply.
    if (encoding_) return false;
    // A missing Content-Type reaches the relay as an empty view.
    relay_.begin(type != nullptr ? std::string_view(*type) : std::string_view());
    began_ = true;
    return true;
  }

  bool on_body(std::string_view chunk) {
    if (began_) return relay_.body(chunk);
    if (status_ < 400) return false;  // a redirect's body is nobody's
    // Cannot underflow, since the stored body never exceeds the limit. With 60 KiB held and 10 KiB
    // arriving, 4 KiB are kept and the answer is false.
    const std::size_t room = kErrorBodyBytes - error_body_.size();
    error_body_.append(chunk.substr(0, room));
    return error_body_.size() < kErrorBodyBytes;
  }

  bool began() const { return began_; }

  // What the transfer ended in, given how it ended.
  std::optional<UpstreamFailure> conclude(const Status& result,
                                          const std::function<void()>& accepted) {
    // Comes first because on_head itself stopped this transfer, and its result would otherwise be
    // reported as a failed connection.
    if (status_ >= 200 && status_ < 300 && encoding_)
      return UpstreamFailure{true, 502, "上游响应使用了代理不解码的编码：" + *encoding_};
    if (began_) {
      // The relay learns how the transfer ended and decides whether the reply is complete: a
      // returned failure means it is not.
      auto incomplete =
          relay_.end(result ? std::nullopt : std::optional<std::string>(result.error()));
      if (!incomplete) {
        // accepted() runs before deliver(), and neither runs for an incomplete reply.
        accepted();
        relay_.deliver();
      }
      return incomplete;
    }
    if (status_ >= 300 && status_ < 400)
      return UpstreamFailure{
          true, 502,
          "上游返回 " + std::to_string(status_) + "：代理不跟随重定向（请检查 Base URL）"};
    if (status_ >= 400) {
      // How the transfer ended plays no part here, because on_body stops it on purpose once enough
      // of the error body is held.
      UpstreamFailure f;
      f.status = static_cast<std::uint16_t>(status_);
      // 503 and 429 may be tried again, 400 and 401 may not.
      f.retryable = status_ >= 500 || status_ == 429;
      f.message = "上游返回 " + std::to_string(status_) + "：" +
                  (encoding_ ? "（" + *encoding_ + " 编码的响应体）"
                             : reply_excerpt(error_body_, api_key_, kErrorBodyChars));
      return f;
    }
    // No usable status arrived. "no response" covers a transfer that ended without an error of its
    // own.
    return UpstreamFailure{
        true, 502,
        "上游连接失败：" +
            (result ? std::string("no response") : net::describe_send_failure(result.failure()))};
  }

 private:
  ReplyRelay& relay_;
  const std::string_view api_key_;
  // Stays 0 until a head arrives, which conclude() takes as a failed connection.
  long status_ = 0;
  bool began_ = false;
  std::optional<std::string> encoding_;  // other than identity
  std::string error_body_;
};

// The loop's side of UpstreamClient::send_async.
class RelaySink final : public AsyncResponseSink {
 public:
  // tap_ keeps `api_key` as a view, so the text behind it must last until on_done has run.
  RelaySink(std::shared_ptr<ReplyRelay> relay, std::string_view api_key,
            std::function<void()> accepted, UpstreamDone done)
      : relay_(std::move(relay)),
        tap_(*relay_, api_key),
        accepted_(std::move(accepted)),
        done_(std::move(done)) {}

  bool on_head(const HttpResponseHead& head) override { return tap_.on_head(head); }
  bool on_body(std::string_view chunk) override { return tap_.on_body(chunk); }
  // Nothing is held back before a reply has begun; error bodies have their own limit.
  bool hold(const std::function<void()>& resume) override {
    return tap_.began() && relay_->wait_for_room(resume);
  }
  void on_done(Status result) override {
    auto outcome = tap_.conclude(result, accepted_);
    // Moved to a local so that whatever the callback captured is released when this call returns,
    // not when the sink is destroyed.
    auto done = std::move(done_);
    done(std::move(outcome));
  }

 private:
  // Must stay declared before tap_, which is initialised from *relay_.
  std::shared_ptr<ReplyRelay> relay_;
  Tap tap_;
  std::function<void()> accepted_;
  UpstreamDone done_;
};

// The loop's side of the blocking UpstreamClient::send: what arrives is queued for
// the waiting thread, and the transfer waits while much is queued.
class HandOver final : public AsyncResponseSink {
 public:
  // Holds either a head or body bytes; `head` tells which.
  struct Piece {
    std::optional<HttpResponseHead> head;
    std::string bytes;
  };

  bool on_head(const HttpResponseHead& head) override { return push(Piece{head, {}}); }
  // The bytes are copied because the waiting thread reads them after this call has returned.
  bool on_body(std::string_view chunk) override { return push(Piece{{}, std::string(chunk)}); }
  bool hold(const std::function<void()>& resume) override {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that stores `resume`. Otherwise take() could empty the queue in
    // between, and the transfer would wait for a resume nobody calls.
    if (queued_ <= kHandOverBytes) return false;
    resume_ = resume;
    return true;
  }
  void on_done(Status result) override {
    std::lock_guard lock(mutex_);
    // Pieces still queued are not lost: take() looks at the queue before the result.
    result_ = std::move(result);
    changed_.notify_one();
  }

  // The waiting thread's next piece; nullopt once the transfer is over and
  // everything was taken. `idle` runs while nothing arrives.
  std::optional<Piece> take(const std::function<void()>& idle) {
    for (;;) {
      // Carried out of the locked scope and run there, because resuming may lead back to on_body
      // or hold, which take the same mutex.
      std::function<void()> resume;
      std::optional<Piece> piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kCancelPoll, [&] { return !pieces_.empty() || result_; });
        if (!pieces_.empty()) {
          piece = std::move(pieces_.front());
          pieces_.pop_front();
          queued_ -= piece->bytes.size();
          // A transfer held above 1 MiB goes on only at 256 KiB or less, so it does not stop and
          // start with every piece.
          if (resume_ && queued_ <= kHandOverBytes / 4) {
            resume = std::move(resume_);
            // A moved-from function is in an unspecified state; clearing it keeps the same resume
            // from running twice.
            resume_ = nullptr;
          }
        } else if (result_) {
          return std::nullopt;
        }
      }
      if (resume) resume();
      if (piece) return piece;
      // Runs unlocked, as it may call stop(), which takes the mutex.
      idle();
    }
  }

  // Refuses new pieces but neither empties the queue nor ends take(), which goes on until on_done
  // has stored a result.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

  Status result() {
    std::lock_guard lock(mutex_);
    return result_ ? *result_ : Status(Err(std::string(kCancelled)));
  }

 private:
  bool push(Piece piece) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // Counted before the piece is moved away; a head adds nothing.
    queued_ += piece.bytes.size();
    pieces_.push_back(std::move(piece));
    changed_.notify_one();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  std::size_t queued_ = 0;
  std::function<void()> resume_;
  std::optional<Status> result_;
  bool stopped_ = false;
};

// Writes the `n`th header over what the kept request held there.
void set_header(HttpHeaders& headers, std::size_t n, std::string_view name,
                std::string_view value) {
  // `n` must rise by one from 0 for each header; assigning in place reuses the memory of the kept
  // strings.
  if (n < headers.size()) {
    headers[n].first.assign(name);
    headers[n].second.assign(value);
  } else {
    headers.emplace_back(std::string(name), std::string(value));
  }
}

// Written into a request the client kept from an earlier transfer, so its
// strings have their room already.
HttpRequest upstream_request(AsyncHttpClient& client, const ProxyTarget& target,
                             const RequestBody& body) {
  // Still holds the values of an earlier transfer, so method, URL and headers are all overwritten
  // below.
  HttpRequest req = client.reusable_request();
  req.method.assign("POST");
  // Trailing slashes are cut so that a base ending in "/v1/" gives "/v1/chat/completions" without
  // a double slash.
  std::string_view base = target.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  HttpHeaders& headers = req.headers;
  // Six is the larger count: three headers of the Anthropic form plus the three common ones. The
  // OpenAI form has five.
  headers.reserve(6);
  std::size_t n = 0;
  if (target.mode == UpstreamMode::kAnthropic) {
    req.url.reserve(base.size() + 12);
    req.url.assign(base).append("/v1/messages");
    set_header(headers, n++, "x-api-key", target.api_key);
    set_header(headers, n++, "anthropic-version", "2023-06-01");
    set_header(headers, n++, "Content-Type", "application/json");
    body.write_anthropic_text(req.body, target.model);
  } else {
    req.url.reserve(base.size() + 17);
    req.url.assign(base).append("/chat/completions");
    set_header(headers, n, "Authorization", "Bearer ");
    // `n` moves on only here, so the key is appended to the "Bearer " value just written.
    headers[n++].second.append(target.api_key);
    set_header(headers, n++, "Content-Type", "application/json");
    body.write_openai_text(req.body, target.model);
  }
  set_header(headers, n++, "Accept-Encoding", "identity");
  set_header(headers, n++, "User-Agent", kProxyUserAgent);
  set_header(headers, n++, kForwardedHeader, "1");
  // Drops what an earlier request left behind: after six Anthropic headers an OpenAI request fills
  // five, and the sixth would otherwise be sent again.
  headers.resize(n);
  return req;
}

std::chrono::milliseconds head_timeout(const RequestBody& body) {
  return body.stream() ? kStreamHeadTimeout : kWholeHeadTimeout;
}

// Waits until `resume` of a relay's wait_for_room has run; false when the
// relay was cancelled meanwhile.
bool wait_for_room(ReplyRelay& relay) {
  // Shared with the callback, which may still run after a cancelled wait has returned.
  auto room = std::make_shared<std::promise<void>>();
  auto ready = room->get_future();
  // False means there is room already and nothing to wait for.
  if (!relay.wait_for_room([room] { room->set_value(); })) return true;
  while (ready.wait_for(kCancelPoll) != std::future_status::ready)
    if (relay.cancelled()) return false;
  return true;
}

class PlainSink final : public AsyncResponseSink {
 public:
  explicit PlainSink(std::function<void(std::optional<PlainAnswer>)> done)
      : done_(std::move(done)) {}
  bool on_head(const HttpResponseHead& head) override {
    // Any status is kept, so an HTTP error also reaches the caller as an answer.
    answer_.status = head.status;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    // A body over the limit is refused and not cut, unlike an error body in Tap.
    if (answer_.body.size() + chunk.size() > kPlainBodyBytes) return false;
    answer_.body.append(chunk);
    return true;
  }
  void on_done(Status result) override {
    auto done = std::move(done_);
    done(result ? std::optional<PlainAnswer>(std::move(answer_)) : std::nullopt);
  }

 private:
  std::function<void(std::optional<PlainAnswer>)> done_;
  PlainAnswer answer_;
};

}  // namespace

bool stream_requested(const Json& body) {
  if (!body.is_object()) return false;
  auto it = body.find("stream");
  // Only the boolean true counts; 1 or "true" does not ask for a stream.
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

UpstreamClient::UpstreamClient() = default;

UpstreamClient::~UpstreamClient() = default;

Status UpstreamClient::start() {
  // A second call after a successful start changes nothing; after a failed one it tries again.
  if (client_) return Ok();
  net::AsyncHttpClientOptions options;
  options.loops = kUpstreamLoops;
  options.connect_timeout_secs = kProxyConnectTimeoutSecs;
  // As many kept upstream connections as the server takes callers: fewer,
  // and past them every request would open (and close) one of its own.
  options.idle_connections = net::default_connection_cap();
  auto started = AsyncHttpClient::start(options);
  if (!started) {
    // Kept because no_client_failure() repeats it for every later request.
    error_ = started.error();
    return Err(error_);
  }
  client_ = std::move(*started);
  return Ok();
}

UpstreamFailure UpstreamClient::no_client_failure() const {
  // Not retryable: the missing client is on this side, so another target would fare no better.
  return UpstreamFailure{false, 500, error_, true};
}

Status UpstreamClient::attach(const std::vector<boost::asio::io_context*>& contexts) {
  if (!client_) return Err(no_client_failure().message);
  // Stops at the first failure; contexts attached before it are not undone here.
  for (auto* io : contexts)
    if (auto attached = client_->attach(*io); !attached) return attached;
  return Ok();
}

void UpstreamClient::detach() {
  if (client_) client_->detach();
}

std::shared_ptr<UpstreamTransfer> UpstreamClient::send_async(const ProxyTarget& target,
                                                             const RequestBody& body,
                                                             std::shared_ptr<ReplyRelay> relay,
                                                             std::function<void()> accepted,
                                                             UpstreamDone done) {
  if (!client_) {
    // Runs on the calling thread before this function returns, so the caller must be ready for
    // `done` before it holds the transfer.
    done(no_client_failure());
    return std::make_shared<NoTransfer>();
  }
  // The body is written into the request during this call and not read afterwards, while the relay
  // is kept alive by the sink.
  return client_->send(upstream_request(*client_, target, body), head_timeout(body),
                       std::make_shared<RelaySink>(std::move(relay), target.api_key,
                                                   std::move(accepted), std::move(done)));
}

std::optional<UpstreamFailure> UpstreamClient::send(const ProxyTarget& target,
                                                    const RequestBody& body, ReplyRelay& relay,
                                                    const std::function<void()>& accepted) {
  if (!client_) return no_client_failure();
  // Shared with the client, which delivers into it from its own thread.
  auto hand_over = std::make_shared<HandOver>();
  auto transfer =
      client_->send(upstream_request(*client_, target, body), head_timeout(body), hand_over);
  // Used on the calling thread only, so the relay is never called from the client's loop.
  Tap tap(relay, target.api_key);
  bool stopped = false;
  // After this the loop below keeps taking pieces until the transfer has reported its end.
  // `stopped` also keeps idle from cancelling again at every poll.
  auto stop = [&] {
    stopped = true;
    hand_over->stop();
    transfer->cancel();
  };
  // A client that goes away ends the transfer at any stage, the wait for the
  // head included.
  auto idle = [&] {
    if (!stopped && relay.cancelled()) stop();
  };
  while (auto piece = hand_over->take(idle)) {
    if (stopped) continue;
    // A false answer from Tap ends the transfer. While wait_for_room blocks this thread the queue
    // fills, and HandOver::hold then pauses the upstream.
    if (piece->head ? !tap.on_head(*piece->head) : !tap.on_body(piece->bytes))
      stop();
    else if (!piece->head && tap.began() && !wait_for_room(relay))
      stop();
  }
  // A stop made here outranks the transfer's own result. For an error status or an encoded reply
  // this changes nothing, as conclude() settles those without looking at the result.
  const Status result = stopped ? Status(Err(std::string(kCancelled))) : hand_over->result();
  return tap.conclude(result, accepted);
}

void UpstreamClient::post_async(const std::string& url, const std::string& api_key,
                                std::string body,
                                std::function<void(std::optional<PlainAnswer>)> done) {
  // Without a client the empty answer comes at once, on the calling thread.
  if (!client_) return done(std::nullopt);
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"x-api-key", api_key},
                 {"anthropic-version", "2023-06-01"},
                 {"Content-Type", "application/json"},
                 {"Accept-Encoding", "identity"},
                 {"User-Agent", std::string(kProxyUserAgent)},
                 {std::string(kForwardedHeader), "1"}};
  req.body = std::move(body);
  client_->send(std::move(req), kWholeHeadTimeout, std::make_shared<PlainSink>(std::move(done)));
}

std::optional<PlainAnswer> UpstreamClient::post(const std::string& url, const std::string& api_key,
                                                std::string body) {
  // Shared because std::function needs a copyable callable and a promise cannot be copied.
  auto answer = std::make_shared<std::promise<std::optional<PlainAnswer>>>();
  auto ready = answer->get_future();
  post_async(url, api_key, std::move(body),
             [answer](std::optional<PlainAnswer> a) { answer->set_value(std::move(a)); });
  // Blocks without a cancel check, so it must not run on the loop that completes the transfer:
  // that loop would wait for itself.
  return ready.get();
}

}  // namespace lumenhold::claude_proxy
