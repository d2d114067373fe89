#include "net/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/status.hpp>

#include "foundation/ascii.h"
#include "foundation/log.h"
#include "net/http_takeover.h"
#include "net/internal/http_request_parser.h"
#include "net/internal/lazy_timer.h"
#include "platform/network.h"
#include "platform/process.h"

namespace lumenhold::net {

using namespace std::string_view_literals;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// The most one read of a head or a chunked body asks for.
constexpr std::size_t kReadSize = 64 * 1024;
// What an answer's head is given at first: room for the usual head.
constexpr std::size_t kHeadRoom = 256;
// A body's room up to this size is kept for the connection's next request.
constexpr std::size_t kKeptBodyRoom = 16 * 1024;
// A client that does not take its answer within this long is dropped.
constexpr auto kWriteTimeout = std::chrono::seconds(60);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// How often a half-closed client's socket is looked at while it waits.
constexpr auto kPeerCheckInterval = std::chrono::milliseconds(250);
// Connections taken from the backlog at once.
constexpr std::size_t kAcceptBatch = 128;

std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string beast_reason(unsigned status) {
  return std::string(sv(http::obsolete_reason(http::int_to_status(status))));
}

// Errors of accept that mean "no resources now", not "the listener is broken".
bool out_of_resources(const boost::system::error_code& ec) {
  const int v = ec.value();
  return ec.category() == boost::system::system_category() &&
         (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM);
}

HttpAnswer plain_refusal(unsigned status, std::string_view reason) {
  return HttpAnswer{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(reason)};
}

}  // namespace

std::string_view HttpRequestHead::path() const {
  const std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> HttpRequestHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (foundation::equals_ignoring_ascii_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::size_t default_connection_cap() {
  const std::uint64_t limit = platform::open_file_limit();
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit / 4, 32, 1024));
}

class Connection;

// Whether exchanges may still post to the server's threads.
struct Gate {
  std::mutex mutex;
  bool open = true;
  // Bytes of request bodies being read or held by unfinished exchanges.
  std::atomic<std::uint64_t> body_bytes{0};
};

struct HttpServer::Core {
  explicit Core(HttpServerOptions o) : options(std::move(o)) {
    if (!options.refusal) options.refusal = plain_refusal;
    if (options.bodies_limit == 0)
      options.bodies_limit = std::max<std::uint64_t>(4 * options.body_limit, 64ull << 20);
    const std::size_t n = std::max<std::size_t>(options.threads, 1);
    for (std::size_t i = 0; i < n; ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      work.emplace_back(ios.back()->get_executor());
      looks.push_back(std::make_unique<platform::PeerCloseLook>());
    }
  }

  // The look of the thread that runs `io`, one of `ios`.
  platform::PeerCloseLook& look_of(const asio::io_context& io) {
    std::size_t i = 0;
    while (i + 1 < ios.size() && ios[i].get() != &io) ++i;
    return *looks[i];
  }

  // First, so that they are destroyed last, after every socket. One per
  // thread: a connection lives on one of them, and so does everything its
  // handler starts there.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::size_t next_io = 0;  // accept thread only
  // At a client's close: one per thread, each used by that thread alone.
  std::vector<std::unique_ptr<platform::PeerCloseLook>> looks;
  HttpServerOptions options;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> backoff;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool starving = false;  // accept thread only

  std::mutex registry_mutex;
  std::list<std::shared_ptr<Connection>> connections;
  std::size_t open_count = 0;

  void accept();
  void admit(tcp::socket socket, asio::io_context::executor_type executor);
  void admit_waiting();
  void forget(std::list<std::shared_ptr<Connection>>::iterator it);
  // `close_connections`: each connection is closed on the calling thread
  // (its exchange gone, its callbacks run) instead of only being dropped.
  void stop(bool close_connections);

  std::mutex stop_mutex;
  bool stopped = false;  // under stop_mutex
};

class ExchangeImpl;

// A connection, its timer and its socket belong to its io_context's one
// thread: whoever lets go of it last, it is destroyed there (or, once no
// thread runs the server, with the io_context).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> make(tcp::socket socket,
                                          asio::io_context::executor_type executor,
                                          HttpServer::Core& core) {
    return std::shared_ptr<Connection>(new Connection(std::move(socket), executor, core),
                                       [](Connection* c) { c->destroy(); });
  }

  void start() {
    if (closed_) return;  // evicted before its thread got to it
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    read_head(true);
  }

  // Any thread.
  template <typename Fn>
  void post(Fn&& fn) {
    asio::post(executor_,
               [self = shared_from_this(), fn = std::forward<Fn>(fn)]() mutable { fn(*self); });
  }
  bool on_own_thread() const { return executor_.running_in_this_thread(); }
  const asio::io_context::executor_type& executor() const { return executor_; }

  // Waiting for a request with nothing of it read (a new connection too,
  // before its thread has started it): the first to go when the cap is
  // reached. Written on the connection's thread only.
  std::atomic<bool> idle{true};
  // Bytes of the body being read now (0 outside a body): the largest upload
  // is the first to go when room is needed.
  std::atomic<std::uint64_t> uploading{0};
  std::atomic<bool> shed{false};
  std::atomic<bool> evicting{false};
  std::list<std::shared_ptr<Connection>>::iterator registry_it;

  // Any thread: a finished exchange's head and body, whose room the next
  // request reuses (a large body's is let go).
  void give_back(HttpRequestHead&& head, std::string&& body) {
    std::lock_guard lock(spare_mutex_);
    spare_head_ = std::move(head);
    if (body.capacity() <= kKeptBodyRoom) spare_body_ = std::move(body);
  }

  // The connection's thread only, from here on.
  void close();
  // Closed to make room, unless a request has begun to arrive meanwhile.
  void evict(bool settled = false);
  void respond(ExchangeImpl& ex, HttpAnswer answer);
  void begin_stream(ExchangeImpl& ex, unsigned status, HeaderList headers, StreamFraming framing);
  void write(ExchangeImpl& ex, std::string bytes);
  void end_stream(ExchangeImpl& ex);
  void when_drained(ExchangeImpl& ex, std::size_t high_water, std::function<void()> fn);
  void on_gone(ExchangeImpl& ex, std::function<void()> fn);
  void on_sending_done(ExchangeImpl& ex, std::function<void()> fn);

 private:
  enum class Phase { kHead, kBody, kHandling, kWhole, kStreaming, kEnding };

  Connection(tcp::socket socket, asio::io_context::executor_type executor, HttpServer::Core& core)
      : socket_(std::move(socket)),
        timer_(executor.context(),
               [this] {
                 auto self = shared_from_this();
                 close();
               }),
        executor_(executor),
        core_(core),
        look_(core.look_of(executor.context())) {}

  void destroy() {
    if (on_own_thread()) {
      delete this;
      return;
    }
    // Handed to its thread; a handler that never runs is destroyed with the
    // io_context, when no thread runs it.
    asio::post(executor_, [doomed = std::unique_ptr<Connection>(this)] {});
  }

  void read_head(bool first);
  void read_head_bytes();
  void parse_head();
  void on_head();
  void read_body();
  void on_body_bytes(const boost::system::error_code& ec, std::size_t n, bool direct);
  bool account_body();
  void release_body();
  void dispatch();
  // The read that waits for the next request, and watches the client while
  // a request is answered.
  void read_more();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  // Once nothing more is read: a reset still ends the connection at once.
  void watch_for_reset();
  // Whether a client that stopped sending has also closed its socket.
  bool peer_closed();
  void check_peer_later();
  void refuse(unsigned status, std::string_view reason);
  void hand_over(HttpRequestHead head);
  void send_refusal(HttpAnswer answer);
  // `more`: another piece follows at once, so both go out in one write.
  void enqueue(std::string bytes, bool more = false);
  void write_next();
  void written(const boost::system::error_code& ec, std::size_t bytes);
  void finish();
  void notify_drained(bool all);
  void arm(std::chrono::steady_clock::duration d) { timer_.expires_after(d); }
  void disarm() { timer_.clear(); }
  std::string head_text(unsigned status, const HeaderList& headers,
                        std::optional<std::size_t> length, bool chunked);
  bool current(const ExchangeImpl& ex) const;
  std::string_view buffered() const {
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  tcp::socket socket_;
  internal::LazyTimer timer_;                       // closes the connection when it runs out
  std::unique_ptr<asio::steady_timer> peer_check_;  // while half-closed
  asio::io_context::executor_type executor_;
  HttpServer::Core& core_;
  platform::PeerCloseLook& look_;  // its thread's
  HttpRequestHead head_;
  boost::beast::flat_buffer buffer_;
  internal::RequestParser parser_;
  std::string body_;
  std::uint64_t body_left_ = 0;  // of a body of a known length
  std::size_t body_ask_ = 0;     // room the body's read under way may fill
  unsigned version_ = 11;
  bool chunked_body_ = false;
  bool request_done_ = false;  // the head and all of its body are read
  std::string spare_text_;     // room for the next answer's head
  bool reading_ = false;       // read_more's read is under way
  bool watching_reset_ = false;
  bool awaiting_ = false;   // between requests: what it reads starts the next head
  bool peer_done_ = false;  // the client has closed its sending side
  bool closed_ = false;
  bool keep_alive_ = true;
  bool close_after_ = false;
  bool chunked_ = false;
  std::uint64_t body_held_ = 0;  // counted in the gate's body_bytes
  Phase phase_ = Phase::kHead;
  std::shared_ptr<ExchangeImpl> exchange_;
  std::vector<std::string> queue_;
  std::vector<std::string> in_flight_;
  std::vector<std::pair<std::size_t, std::function<void()>>> drained_;
  std::vector<std::function<void()>> gone_;
  std::vector<std::function<void()>> sending_done_;
  std::mutex spare_mutex_;
  HttpRequestHead spare_head_;  // under spare_mutex_
  std::string spare_body_;      // under spare_mutex_
};

class ExchangeImpl final : public HttpExchange, public std::enable_shared_from_this<ExchangeImpl> {
 public:
  ExchangeImpl(HttpRequestHead head, std::string body, std::weak_ptr<Connection> conn,
               std::shared_ptr<Gate> gate, std::uint64_t body_held)
      : head_(std::move(head)),
        body_(std::move(body)),
        conn_(std::move(conn)),
        gate_(std::move(gate)),
        body_held_(body_held) {}
  ~ExchangeImpl() override {
    gate_->body_bytes.fetch_sub(body_held_);
    if (auto conn = conn_.lock()) conn->give_back(std::move(head_), std::move(body_));
  }

  const HttpRequestHead& head() const override { return head_; }
  const std::string& body() const override { return body_; }

  void respond(HttpAnswer answer) override {
    post([answer = std::move(answer)](Connection& c, ExchangeImpl& ex) mutable {
      c.respond(ex, std::move(answer));
    });
  }
  void begin_stream(unsigned status, HeaderList headers, StreamFraming framing) override {
    post([=, headers = std::move(headers)](Connection& c, ExchangeImpl& ex) mutable {
      c.begin_stream(ex, status, std::move(headers), framing);
    });
  }
  bool write(std::string bytes) override {
    if (gone_.load()) return false;
    if (bytes.empty()) return true;
    queued_ += bytes.size();
    post([bytes = std::move(bytes)](Connection& c, ExchangeImpl& ex) mutable {
      c.write(ex, std::move(bytes));
    });
    return true;
  }
  void end_stream() override {
    post([](Connection& c, ExchangeImpl& ex) { c.end_stream(ex); });
  }
  void abort() override {
    post([](Connection& c, ExchangeImpl&) { c.close(); });
  }
  std::size_t queued_bytes() const override { return queued_.load(); }
  void when_drained(std::size_t high_water, std::function<void()> fn) override {
    post([high_water, fn = std::move(fn)](Connection& c, ExchangeImpl& ex) mutable {
      c.when_drained(ex, high_water, std::move(fn));
    });
  }
  bool gone() const override { return gone_.load(); }
  void on_gone(std::function<void()> fn) override {
    post([fn = std::move(fn)](Connection& c, ExchangeImpl& ex) mutable {
      c.on_gone(ex, std::move(fn));
    });
  }
  void on_sending_done(std::function<void()> fn) override {
    post([fn = std::move(fn)](Connection& c, ExchangeImpl& ex) mutable {
      c.on_sending_done(ex, std::move(fn));
    });
  }

  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> gone_{false};
  bool done = false;  // connection's thread only: the answer is complete

 private:
  // On the connection's own thread, with nothing of this exchange still
  // queued there, the call runs at once; otherwise it is queued in order.
  template <typename Fn>
  void post(Fn&& fn) {
    auto conn = conn_.lock();
    if (!conn) return;
    if (pending_.load(std::memory_order_acquire) == 0 && conn->on_own_thread())
      return fn(*conn, *this);
    std::lock_guard lock(gate_->mutex);
    if (!gate_->open) return;
    pending_.fetch_add(1, std::memory_order_acq_rel);
    conn->post([self = shared_from_this(), fn = std::forward<Fn>(fn)](Connection& c) mutable {
      self->pending_.fetch_sub(1, std::memory_order_acq_rel);
      fn(c, *self);
    });
  }

  std::atomic<std::size_t> pending_{0};

  HttpRequestHead head_;
  std::string body_;
  std::weak_ptr<Connection> conn_;
  std::shared_ptr<Gate> gate_;
  std::uint64_t body_held_;  // the body's share of the gate's count, until the exchange ends
};

// --- Connection ---

bool Connection::current(const ExchangeImpl& ex) const {
  return !closed_ && exchange_.get() == &ex && !ex.done;
}

void Connection::read_head(bool first) {
  phase_ = Phase::kHead;
  exchange_.reset();
  parser_.reset();
  request_done_ = false;
  {
    std::lock_guard lock(spare_mutex_);
    head_ = std::move(spare_head_);
    if (body_.capacity() < spare_body_.capacity()) body_ = std::move(spare_body_);
  }
  idle.store(buffer_.size() == 0);
  // Between requests: wait for the first bytes as long as an idle connection
  // may stay, then for the rest of the head as long as a head may take.
  if (first || buffer_.size() > 0) {
    arm(core_.options.head_timeout);
    return parse_head();
  }
  if (peer_done_) return close();  // nothing more will come
  awaiting_ = true;
  arm(core_.options.idle_timeout);
  if (!reading_) read_more();
}

void Connection::read_head_bytes() {
  if (peer_done_) return close();
  const std::size_t room = boost::beast::read_size(buffer_, kReadSize);
  socket_.async_read_some(
      buffer_.prepare(room),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (self->closed_) return;
        self->buffer_.commit(n);
        // A hang-up or a failure, within the head or before it.
        if (ec) return self->close();
        self->parse_head();
      });
}

void Connection::parse_head() {
  std::size_t used = 0;
  const auto r = parser_.read_head(buffered(), head_, used);
  buffer_.consume(used);
  if (r == internal::RequestRead::kMore) {
    if (buffer_.size() > 0 || used > 0) idle.store(false);
    return read_head_bytes();
  }
  disarm();
  idle.store(false);
  switch (r) {
    case internal::RequestRead::kDone:
      return on_head();
    case internal::RequestRead::kTooLarge:
      return refuse(431, "Request Header Fields Too Large");
    // A head that breaks off after its request line gets an answer; without
    // one nobody learns why the connection closed.
    case internal::RequestRead::kBad:
      return refuse(400, "Bad Request");
    case internal::RequestRead::kVersion:
      return refuse(505, "HTTP Version Not Supported");
    case internal::RequestRead::kCoded:
      return refuse(501, "Not Implemented");
    default:
      return close();
  }
}

// One read serves as the watch on the client while a request is answered
// and as the wait for the next request after it.
void Connection::read_more() {
  reading_ = true;
  const std::size_t room = boost::beast::read_size(buffer_, kReadSize);
  socket_.async_read_some(buffer_.prepare(room),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      std::size_t n) { self->on_read(ec, n); });
}

void Connection::on_read(const boost::system::error_code& ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  buffer_.commit(n);
  if (ec == asio::error::eof && !awaiting_) {
    // A client that closes only its sending side after its request (RFC
    // 9112 9.6) still gets its answer; one that closed its socket, a reset
    // or a failed write says it has gone.
    if (peer_closed()) return close();
    peer_done_ = true;
    watch_for_reset();
    check_peer_later();
    auto callbacks = std::move(sending_done_);
    sending_done_.clear();
    for (auto& fn : callbacks) fn();
    return;
  }
  // A reset or a failure: the client is gone; between requests, also the end
  // of the stream.
  if (ec) return close();
  if (!awaiting_) {
    // An early next request, kept for its turn; the client is still watched.
    return watch_for_reset();
  }
  awaiting_ = false;
  idle.store(false);
  arm(core_.options.head_timeout);
  parse_head();
}

bool Connection::peer_closed() {
  return look_.closed(socket_.native_handle()).value_or(core_.options.closed_when_unsure);
}

// A half-closed client may close its socket later without a packet that
// would tell: its end of the connection is looked at again while it waits.
void Connection::check_peer_later() {
  if (!peer_check_) peer_check_ = std::make_unique<asio::steady_timer>(executor_);
  peer_check_->expires_after(kPeerCheckInterval);
  peer_check_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->closed_) return;
    if (self->peer_closed()) return self->close();
    self->check_peer_later();
  });
}

void Connection::watch_for_reset() {
  if (watching_reset_) return;
  watching_reset_ = true;
  socket_.async_wait(tcp::socket::wait_error,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->watching_reset_ = false;
                       if (!ec) self->close();
                     });
}

void Connection::evict(bool settled) {
  boost::system::error_code ec;
  // Bytes of a request in the socket, not yet read: it is no longer idle.
  if (closed_ || !idle.load() || socket_.available(ec) > 0) {
    evicting.store(false);
    return;
  }
  // A read may have taken bytes whose handler is queued behind this one:
  // decide after it.
  if (!settled) return asio::post(executor_, [self = shared_from_this()] { self->evict(true); });
  close();
}

void Connection::on_head() {
  HttpRequestHead head = std::move(head_);
  version_ = parser_.version();
  keep_alive_ = parser_.keep_alive();
  close_after_ = false;
  chunked_body_ = parser_.chunked();
  body_left_ = head.content_length.value_or(0);
  request_done_ = !chunked_body_ && body_left_ == 0;

  if (core_.options.check_head) {
    std::optional<HttpAnswer> refusal;
    try {
      refusal = core_.options.check_head(head);
    } catch (const std::exception& e) {
      foundation::log_error("[" + core_.options.name + "] 检查请求头时出错：" + e.what());
      refusal = core_.options.refusal(500, "Internal Server Error");
    }
    if (refusal) {
      if (!request_done_) close_after_ = true;
      return send_refusal(std::move(*refusal));
    }
  }
  if (head.content_length && *head.content_length > core_.options.body_limit)
    return refuse(413, "Payload Too Large");

  if (core_.options.takes_over && core_.options.take_over && request_done_ &&
      core_.options.takes_over(head))
    return hand_over(std::move(head));

  head_ = std::move(head);
  body_.clear();
  if (request_done_) return dispatch();
  phase_ = Phase::kBody;
  // The whole upload has one deadline, however it trickles in.
  arm(core_.options.body_timeout);
  if (auto expect = head_.header("expect");
      expect && foundation::equals_ignoring_ascii_case(*expect, "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [](const boost::system::error_code&, std::size_t) {});
  }
  if (!chunked_body_) body_.reserve(static_cast<std::size_t>(body_left_));
  read_body();
}

// Takes what the buffer holds of the body, then reads on: a body of a known
// length straight into its string, chunks through the buffer and the parser.
void Connection::read_body() {
  if (chunked_body_) {
    std::size_t used = 0;
    const auto r = parser_.read_chunks(buffered(), body_, core_.options.body_limit, used);
    buffer_.consume(used);
    switch (r) {
      case internal::RequestRead::kMore:
        break;
      case internal::RequestRead::kDone:
        request_done_ = true;
        break;
      case internal::RequestRead::kOverLimit:
        disarm();
        return refuse(413, "Payload Too Large");
      case internal::RequestRead::kClose:
        disarm();
        return close();
      default:
        disarm();
        return refuse(400, "Bad Request");
    }
  } else {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, buffer_.size()));
    if (take > 0) {
      body_.append(buffered().substr(0, take));
      buffer_.consume(take);
      body_left_ -= take;
    }
    request_done_ = body_left_ == 0;
  }
  if (!account_body()) {
    disarm();
    return refuse(503, "Too Many Request Bodies");
  }
  if (request_done_) {
    disarm();
    return dispatch();
  }
  if (chunked_body_) {
    const std::size_t room = boost::beast::read_size(buffer_, kReadSize);
    return socket_.async_read_some(
        buffer_.prepare(room),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          self->on_body_bytes(ec, n, false);
        });
  }
  const std::size_t at = body_.size();
  body_ask_ = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, kReadSize));
  body_.resize(at + body_ask_);
  socket_.async_read_some(
      asio::buffer(body_.data() + at, body_ask_),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->on_body_bytes(ec, n, true);
      });
}

void Connection::on_body_bytes(const boost::system::error_code& ec, std::size_t n, bool direct) {
  if (closed_) return;
  if (direct) {
    body_.resize(body_.size() - body_ask_ + n);
    body_left_ -= n;
  } else {
    buffer_.commit(n);
  }
  if (ec) {
    disarm();
    return close();
  }
  read_body();
}

// Counts what the body has grown by against the bodies of every connection
// together. Past their limit the largest upload elsewhere is closed to make
// room; false when this one is the largest.
bool Connection::account_body() {
  const std::uint64_t size = body_.size();
  if (size <= body_held_) return true;
  const std::uint64_t total =
      core_.gate->body_bytes.fetch_add(size - body_held_) + size - body_held_;
  body_held_ = size;
  uploading.store(size);
  if (total <= core_.options.bodies_limit) return true;
  std::shared_ptr<Connection> largest;
  {
    std::lock_guard lock(core_.registry_mutex);
    std::uint64_t most = 0;
    for (auto& c : core_.connections) {
      const std::uint64_t n = c->uploading.load();
      if (n > most && (c.get() == this || !c->shed.load())) {
        most = n;
        largest = c;
      }
    }
    if (!largest || largest.get() == this || largest->shed.exchange(true)) return false;
  }
  foundation::log_warn("[" + core_.options.name + "] 请求体总量超过上限，关闭最大的上传（" +
                       std::to_string(largest->uploading.load()) + " 字节）");
  auto on = largest->executor();
  asio::post(on, [c = std::move(largest)] { c->close(); });
  return true;
}

void Connection::release_body() {
  if (body_held_ > 0) core_.gate->body_bytes.fetch_sub(body_held_);
  body_held_ = 0;
  uploading.store(0);
}

void Connection::dispatch() {
  // The body's count moves to the exchange, which holds the body now.
  exchange_ = std::make_shared<ExchangeImpl>(std::move(head_), std::move(body_), weak_from_this(),
                                             core_.gate, body_held_);
  body_.clear();
  body_held_ = 0;
  uploading.store(0);
  phase_ = Phase::kHandling;
  // While a request is answered the client sends nothing more but perhaps
  // its next request; a read sees a reset at once.
  if (peer_done_ || buffer_.size() > 0)
    watch_for_reset();
  else if (!reading_)
    read_more();
  auto ex = exchange_;
  try {
    core_.options.handle(ex);
  } catch (const std::exception& e) {
    foundation::log_error("[" + core_.options.name + "] 处理请求时出错：" + e.what());
    if (current(*ex) && phase_ == Phase::kHandling)
      respond(*ex, core_.options.refusal(500, "Internal Server Error"));
  }
}

void Connection::hand_over(HttpRequestHead head) {
  closed_ = true;
  idle.store(false);
  timer_.cancel();
  if (peer_check_) peer_check_->cancel();
  TakenConnection taken{std::move(socket_), std::move(head), std::string(buffered())};
  core_.forget(registry_it);
  try {
    core_.options.take_over(std::move(taken));
  } catch (const std::exception& e) {
    foundation::log_error("[" + core_.options.name + "] 接管连接时出错：" + e.what());
  }
}

void Connection::refuse(unsigned status, std::string_view reason) {
  release_body();
  close_after_ = true;
  send_refusal(core_.options.refusal(status, reason));
}

void Connection::send_refusal(HttpAnswer answer) {
  phase_ = Phase::kWhole;
  exchange_.reset();
  if (answer.close) close_after_ = true;
  if (close_after_) keep_alive_ = false;
  const bool body = !answer.body.empty();
  enqueue(head_text(answer.status, answer.headers, answer.body.size(), false), body);
  if (body) enqueue(std::move(answer.body));
}

std::string Connection::head_text(unsigned status, const HeaderList& headers,
                                  std::optional<std::size_t> length, bool chunked) {
  std::string out = std::move(spare_text_);
  spare_text_ = std::string();
  out.clear();
  out.reserve(kHeadRoom);
  char number[24];
  auto digits = [&number](std::uint64_t n) {
    return std::string_view(
        number,
        static_cast<std::size_t>(std::to_chars(number, number + sizeof number, n).ptr - number));
  };
  out.append("HTTP/1.1 "sv).append(digits(status)).append(" "sv);
  out.append(sv(http::obsolete_reason(http::int_to_status(status)))).append("\r\n"sv);
  for (const auto& [name, value] : headers)
    out.append(name).append(": "sv).append(value).append("\r\n"sv);
  if (length) out.append("Content-Length: "sv).append(digits(*length)).append("\r\n"sv);
  if (chunked) out.append("Transfer-Encoding: chunked\r\n"sv);
  if (!keep_alive_)
    out.append("Connection: close\r\n"sv);
  else if (version_ == 10)
    out.append("Connection: keep-alive\r\n"sv);
  out.append("\r\n"sv);
  return out;
}

void Connection::respond(ExchangeImpl& ex, HttpAnswer answer) {
  if (!current(ex) || phase_ != Phase::kHandling) return;
  phase_ = Phase::kWhole;
  if (answer.close) keep_alive_ = false;
  const bool body = ex.head().method != "HEAD" && !answer.body.empty();
  enqueue(head_text(answer.status, answer.headers, answer.body.size(), false), body);
  if (body) enqueue(std::move(answer.body));
}

void Connection::begin_stream(ExchangeImpl& ex, unsigned status, HeaderList headers,
                              StreamFraming framing) {
  if (!current(ex) || phase_ != Phase::kHandling) return;
  phase_ = Phase::kStreaming;
  chunked_ = framing == StreamFraming::kChunked && version_ >= 11;
  if (!chunked_) keep_alive_ = false;
  enqueue(head_text(status, headers, std::nullopt, chunked_));
}

void Connection::write(ExchangeImpl& ex, std::string bytes) {
  // Counted by the exchange when queued; enqueue counts the framed bytes.
  ex.queued_ -= bytes.size();
  if (!current(ex) || phase_ != Phase::kStreaming) return;
  if (!chunked_) return enqueue(std::move(bytes));
  // The chunk's framing goes around the bytes in the same write; they are
  // not copied.
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  enqueue(std::string(size, static_cast<std::size_t>(n)), true);
  enqueue(std::move(bytes), true);
  enqueue("\r\n");
}

void Connection::end_stream(ExchangeImpl& ex) {
  if (!current(ex) || phase_ != Phase::kStreaming) return;
  phase_ = Phase::kEnding;
  if (chunked_)
    enqueue("0\r\n\r\n");
  else if (queue_.empty() && in_flight_.empty())
    finish();
}

void Connection::when_drained(ExchangeImpl& ex, std::size_t high_water, std::function<void()> fn) {
  if (closed_ || exchange_.get() != &ex || ex.queued_bytes() < high_water / 4) return fn();
  drained_.emplace_back(high_water, std::move(fn));
}

void Connection::on_gone(ExchangeImpl& ex, std::function<void()> fn) {
  if (ex.gone()) return fn();
  if (exchange_.get() != &ex || ex.done) return;
  gone_.push_back(std::move(fn));
}

void Connection::on_sending_done(ExchangeImpl& ex, std::function<void()> fn) {
  if (exchange_.get() != &ex || ex.done || ex.gone()) return;
  if (peer_done_) return fn();
  sending_done_.push_back(std::move(fn));
}

void Connection::notify_drained(bool all) {
  if (drained_.empty()) return;
  const std::size_t queued = exchange_ ? exchange_->queued_bytes() : 0;
  std::vector<std::function<void()>> ready;
  for (auto it = drained_.begin(); it != drained_.end();) {
    if (all || queued < it->first / 4) {
      ready.push_back(std::move(it->second));
      it = drained_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& fn : ready) fn();
}

void Connection::enqueue(std::string bytes, bool more) {
  if (closed_) return;
  if (exchange_) exchange_->queued_ += bytes.size();
  queue_.push_back(std::move(bytes));
  if (!more && in_flight_.empty()) write_next();
}

void Connection::write_next() {
  if (queue_.empty()) return;
  for (auto& b : queue_) in_flight_.push_back(std::move(b));
  queue_.clear();
  std::size_t total = 0;
  for (const auto& b : in_flight_) total += b.size();
  // A few pieces (the usual answer: head and body; a chunk and its framing)
  // go at once, as the reactor's first try of a write would send them; when
  // all of them went, only the completion is left to run in turn.
  constexpr std::size_t kFew = 8;
  std::size_t sent = 0;
  if (in_flight_.size() <= kFew) {
    std::array<std::string_view, kFew> pieces{};
    for (std::size_t i = 0; i < in_flight_.size(); ++i) pieces[i] = in_flight_[i];
    const std::ptrdiff_t n = platform::send_pieces_without_waiting(
        socket_.native_handle(), pieces.data(), in_flight_.size());
    if (n >= 0 && static_cast<std::size_t>(n) == total)
      return post([total](Connection& c) { c.written({}, total); });
    if (n > 0) sent = static_cast<std::size_t>(n);
  }
  arm(kWriteTimeout);
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(in_flight_.size());
  for (const auto& b : in_flight_) {
    const std::size_t skip = std::min(sent, b.size());
    sent -= skip;
    if (skip < b.size()) buffers.emplace_back(b.data() + skip, b.size() - skip);
  }
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), total](const boost::system::error_code& ec,
                                                       std::size_t) { self->written(ec, total); });
}

void Connection::written(const boost::system::error_code& ec, std::size_t bytes) {
  disarm();
  // An answer's head is the first piece: its room serves the next one.
  if (!in_flight_.empty() && spare_text_.capacity() < kHeadRoom) {
    const std::size_t room = in_flight_.front().capacity();
    if (room >= kHeadRoom && room <= 4 * kHeadRoom) spare_text_ = std::move(in_flight_.front());
  }
  in_flight_.clear();
  if (exchange_) exchange_->queued_ -= std::min(bytes, exchange_->queued_.load());
  if (closed_) return;
  // A failed write: the client is gone.
  if (ec) return close();
  notify_drained(false);
  if (!queue_.empty()) return write_next();
  if (phase_ == Phase::kWhole || phase_ == Phase::kEnding) finish();
}

void Connection::finish() {
  if (exchange_) {
    exchange_->done = true;
    gone_.clear();
    sending_done_.clear();
    notify_drained(true);
  }
  if (!keep_alive_ || close_after_ || !request_done_) return close();
  read_head(false);
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  idle.store(false);
  timer_.cancel();
  if (peer_check_) peer_check_->cancel();
  release_body();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queue_.clear();
  if (exchange_) {
    exchange_->gone_.store(true);
    auto callbacks = std::move(gone_);
    gone_.clear();
    sending_done_.clear();
    if (!exchange_->done)
      for (auto& fn : callbacks) fn();
    notify_drained(true);
  }
  core_.forget(registry_it);
}

// --- Core ---

void HttpServer::Core::accept() {
  auto executor = ios[next_io++ % ios.size()]->get_executor();
  acceptor->async_accept(
      executor, [this, executor](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (!ec) {
          if (starving) {
            starving = false;
            foundation::log_info("[" + options.name + "] 文件描述符已恢复，继续接受连接");
          }
          admit(std::move(socket), executor);
          admit_waiting();
          return accept();
        }
        if (!out_of_resources(ec)) return accept();
        // Out of descriptors: the port stays open and connections wait in the
        // backlog until some come back.
        if (!starving) {
          starving = true;
          foundation::log_warn("[" + options.name + "] 暂时无法接受连接：" + ec.message());
        }
        backoff->expires_after(kAcceptBackoff);
        backoff->async_wait([this](const boost::system::error_code& wait_ec) {
          if (!wait_ec) accept();
        });
      });
}

// Takes in what else waits in the backlog. Under load the accept handler runs
// once per pass over its thread's queue of work, so one connection a pass
// would leave a burst of callers waiting seconds to be taken in.
void HttpServer::Core::admit_waiting() {
  for (std::size_t i = 0; i < kAcceptBatch; ++i) {
    auto executor = ios[next_io % ios.size()]->get_executor();
    tcp::socket peer(executor);
    boost::system::error_code ec;
    acceptor->accept(peer, ec);  // the acceptor is non-blocking: none waiting ends the batch
    if (ec) return;              // a shortage included: the next async accept sees it too
    ++next_io;
    admit(std::move(peer), executor);
  }
}

void HttpServer::Core::admit(tcp::socket socket, asio::io_context::executor_type executor) {
  std::shared_ptr<Connection> evict;
  bool uploading = false;  // the one evicted is an upload, not an idle connection
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(registry_mutex);
    if (open_count >= options.max_connections) {
      for (auto& c : connections) {
        if (c->idle.load() && !c->evicting.exchange(true)) {
          evict = c;
          break;
        }
      }
      // None waits: a caller that is still uploading gives way, the largest
      // upload first, so endless uploads cannot shut newcomers out.
      if (!evict) {
        std::uint64_t most = 0;
        for (auto& c : connections) {
          const std::uint64_t n = c->uploading.load();
          if (n > most && !c->shed.load() && !c->evicting.load()) {
            most = n;
            evict = c;
          }
        }
        if (evict && (evict->shed.exchange(true) || evict->evicting.exchange(true))) evict.reset();
        uploading = evict != nullptr;
      }
      if (!evict) {
        // Every connection is busy: a clear answer, written without waiting.
        HttpAnswer a = options.refusal(503, "Too Many Connections");
        std::string text = "HTTP/1.1 503 " + beast_reason(503) + "\r\n";
        for (const auto& [n, v] : a.headers) text += n + ": " + v + "\r\n";
        text += "Content-Length: " + std::to_string(a.body.size()) +
                "\r\nConnection: close\r\n\r\n" + a.body;
        platform::send_without_waiting(socket.native_handle(), text);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
      }
    }
    conn = Connection::make(std::move(socket), executor, *this);
    connections.push_back(conn);
    conn->registry_it = std::prev(connections.end());
    ++open_count;
  }
  // Each on its own thread, and nothing of either kept here.
  if (evict) {
    const auto on = evict->executor();
    asio::post(on, [c = std::move(evict), uploading] {
      if (uploading)
        c->close();
      else
        c->evict();
    });
  }
  const auto on = conn->executor();
  asio::post(on, [c = std::move(conn)] { c->start(); });
}

void HttpServer::Core::forget(std::list<std::shared_ptr<Connection>>::iterator it) {
  std::shared_ptr<Connection> last;  // released outside the lock
  bool idle = false;
  {
    std::lock_guard lock(registry_mutex);
    last = std::move(*it);
    connections.erase(it);
    idle = --open_count == 0;
  }
  if (idle && options.release_memory_when_idle) {
    // After the connection itself is gone, on its thread's next turn.
    asio::post(*ios[0], [] { platform::release_free_memory(); });
  }
}

void HttpServer::Core::stop(bool close_connections) {
  std::lock_guard stopping(stop_mutex);
  if (stopped) return;
  stopped = true;
  {
    std::lock_guard lock(gate->mutex);
    gate->open = false;
  }
  for (auto& io : ios) io->stop();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
  boost::system::error_code ignored;
  if (acceptor) acceptor->close(ignored);
  if (close_connections) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(registry_mutex);
      open.assign(connections.begin(), connections.end());
    }
    // No thread runs the connections now: this one may act as theirs. Each
    // close takes its connection off the registry.
    for (auto& c : open) c->close();
  }
  std::list<std::shared_ptr<Connection>> left;
  {
    std::lock_guard lock(registry_mutex);
    left.swap(connections);
    open_count = 0;
  }
  left.clear();
}

// --- HttpServer ---

Result<std::unique_ptr<HttpServer>> HttpServer::start(HttpServerOptions options) {
  platform::raise_open_file_limit();
  auto core = std::make_shared<Core>(std::move(options));
  try {
    const tcp::endpoint endpoint(asio::ip::make_address_v4(core->options.host), core->options.port);
    core->acceptor.emplace(*core->ios[0]);
    core->acceptor->open(endpoint.protocol());
    core->acceptor->set_option(tcp::acceptor::reuse_address(true));
    core->acceptor->bind(endpoint);
    core->acceptor->listen(asio::socket_base::max_listen_connections);
    core->acceptor->non_blocking(true);
    core->port = core->acceptor->local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    return Err(e.code().message());
  }
  core->backoff.emplace(*core->ios[0]);
  core->accept();
  try {
    for (auto& context : core->ios) {
      core->threads.emplace_back([c = core.get(), io = context.get()] {
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception& e) {
            // A handler that throws must not take the server down.
            foundation::log_error("[" + c->options.name + "] 请求处理异常：" + e.what());
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    core->stop(false);
    return Err(e.what());
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(core)));
}

HttpServer::HttpServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

void HttpServer::stop() { core_->stop(true); }

HttpServer::~HttpServer() { core_->stop(false); }

std::uint16_t HttpServer::port() const { return core_->port; }

boost::asio::io_context& HttpServer::io_context() { return *core_->ios[0]; }

std::vector<boost::asio::io_context*> HttpServer::io_contexts() {
  std::vector<boost::asio::io_context*> out;
  for (auto& io : core_->ios) out.push_back(io.get());
  return out;
}

}  // namespace lumenhold::net
