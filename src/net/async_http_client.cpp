#include "net/async_http_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "foundation/log.h"
#include "net/internal/connection_pool.h"
#include "net/internal/handshake_slots.h"
#include "net/internal/lazy_timer.h"
#include "net/internal/proxy_choice.h"
#include "net/internal/reply_reader.h"
#include "net/internal/transport.h"
#include "net/internal/tunnels.h"
#include "net/internal/upstream_target.h"
#include "net/internal/upstream_tls.h"
#include "platform/known_folders.h"

namespace lumenhold::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using internal::ReplyReader;
using internal::Transport;

constexpr std::string_view kUserAgent = "Lumenhold/1.0";
constexpr const char* kCancelled = "请求已取消";
constexpr const char* kNoLoop = "HTTP client error: no loop of the client runs on this thread";
// A kept connection failed after the request was written on it and before
// the reply began: the upstream may have read it, so it is not sent again.
constexpr const char* kNotSentAgain =
    "Connection died before the response began (the request is not sent again)";
// The room a read takes: little while it may wait (a reply not yet there, the
// next event of a stream), since the room is held while it waits; more once
// a read filled it, as the bytes are then there.
constexpr std::size_t kWaitRoom = 4 * 1024;
constexpr std::size_t kReadRoom = 16 * 1024;
constexpr std::size_t kSpareBlocks = 16;
constexpr std::size_t kSpareReaders = 64;
constexpr std::size_t kKnownTargets = 16;
constexpr std::size_t kMaxAttached = 16;

class TransferHandle final : public AsyncTransfer {
 public:
  TransferHandle(std::weak_ptr<AsyncHttpClient::Loop> loop, std::uint64_t id)
      : loop_(std::move(loop)), id_(id) {}
  void cancel() override;

 private:
  std::weak_ptr<AsyncHttpClient::Loop> loop_;
  std::uint64_t id_;
};

}  // namespace

// Room for the bytes a connection sent, not yet read.
struct ReadBlock {
  std::unique_ptr<char[]> data;
  std::size_t room = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return begin == end; }
};

// What every loop of one client shares, read once at its start.
struct AsyncHttpClient::Settings {
  std::uint64_t connect_timeout_secs = 0;
  std::size_t idle_connections = 0;
  std::optional<internal::ProxySetting> proxy;
  std::optional<internal::NoProxy> no_proxy;
  std::string ca_file;  // empty: the system's store

  // Made on the first https transfer.
  const Result<std::shared_ptr<internal::TlsContext>>& tls() const {
    std::call_once(tls_once, [this] { tls_context.emplace(internal::TlsContext::make(ca_file)); });
    return *tls_context;
  }
  mutable std::once_flag tls_once;
  mutable std::optional<Result<std::shared_ptr<internal::TlsContext>>> tls_context;
};

// A request as it is written, its room kept by the loop between transfers.
struct OutgoingRequest {
  internal::RequestMessage message;
  std::optional<http::serializer<true, http::string_body, internal::RequestHead>> serializer;
};

// Where a URL's requests go: the target, and the proxy they pass, if any.
struct UpstreamRoute {
  enum class Way {
    kDirect,
    kForward,  // to an HTTP proxy in absolute form
    kTunnel,   // through an HTTP proxy's CONNECT tunnel
    kSocks,    // through a SOCKS5 proxy's tunnel
  };
  internal::UpstreamTarget target;
  std::optional<internal::ProxySetting> proxy;
  Way way = Way::kDirect;
  std::string key;  // of the connections that carry them
};

// One request and its reply, from a connection (kept, or opened through the
// proxy and TLS) to the reply's end. Owned by its loop while under way, and
// by the handlers of what it waits for; each step goes on only while it is.
struct UpstreamExchange : std::enable_shared_from_this<UpstreamExchange> {
  explicit UpstreamExchange(AsyncHttpClient::Loop& l) : loop(l) {}

  void begin();
  void take_connection();
  void open();
  void connect(const tcp::resolver::results_type& addresses);
  void connected(const error_code& ec);
  void through_socks(std::string host);
  void tunnelled(Status opened);
  void secure();
  void handshaken(const error_code& ec);
  void write();
  void written(const error_code& ec, std::size_t n);
  void read();
  void got(const error_code& ec, std::size_t n);
  void feed();
  bool deliver(std::string_view body, std::size_t used);
  void ended(const error_code& ec);
  void complete(bool reusable);
  void resume_now();
  void finish(Status result);
  void fail(ErrorKind kind, std::string text) { finish(Err(kind, std::move(text))); }
  void release_handshake();
  // The words of a failure of the connection: TLS's own, or the socket's.
  std::string failure_text(const char* what, const error_code& ec) {
    if (conn && conn->tls() && !conn->tls()->failure().empty()) return conn->tls()->failure();
    return std::string(what) + ec.message();
  }
  const std::string& connect_host() const {
    return route->proxy ? route->proxy->host : route->target.host;
  }
  std::uint16_t connect_port() const {
    return route->proxy ? route->proxy->port : route->target.port;
  }

  // A handler that goes on with `fn` (a member, or a callable taking the
  // exchange first) only while the exchange is under way.
  template <class Fn, class... Args>
  static constexpr bool kTakes =
      std::is_member_function_pointer_v<Fn> ? std::is_invocable_v<Fn, UpstreamExchange*, Args...>
                                            : std::is_invocable_v<Fn, UpstreamExchange&, Args...>;
  template <class Fn>
  auto step(Fn fn) {
    return [ self = shared_from_this(),
             fn ]<class... Args>(Args && ... args) -> void requires kTakes<Fn, Args...> {
      if (self->done) return;
      if constexpr (std::is_member_function_pointer_v<Fn>) {
        (self.get()->*fn)(std::forward<Args>(args)...);
      } else {
        fn(*self, std::forward<Args>(args)...);
      }
    };
  }

  AsyncHttpClient::Loop& loop;
  std::uint64_t id = 0;
  HttpRequest request;
  std::shared_ptr<const UpstreamRoute> route;
  std::shared_ptr<AsyncResponseSink> sink;
  std::chrono::milliseconds head_timeout{0};
  std::optional<Clock::time_point> head_deadline;
  std::optional<Clock::time_point> connect_deadline;
  Clock::time_point connect_start{};
  std::unique_ptr<Transport> conn;
  bool kept = false;     // the connection carried a reply before
  bool retried = false;  // on a new connection, once
  bool waiting_handshake = false;
  bool handshaking = false;  // holds one of its host's handshakes
  bool writing = false;
  bool held = false;
  bool done = false;
  std::optional<tcp::resolver> resolver;
  std::unique_ptr<OutgoingRequest> out;    // while the request is written
  std::optional<std::size_t> sent_before;  // the TLS stream's bytes when the write began
  std::unique_ptr<ReplyReader> reader;
  std::uint64_t body_limit = ReplyReader::kNoLimit;
  ReadBlock in;
  bool wide = false;         // the last read filled its room: the next gets more
  std::string_view pending;  // the body piece a hold kept back
  std::size_t pending_used = 0;
  std::function<void()> resume;
};

// The transfers of one io_context, and its kept connections. Everything of a
// loop runs on its io_context's one thread.
struct AsyncHttpClient::Loop : std::enable_shared_from_this<Loop> {
  Loop(asio::io_context& context, std::shared_ptr<const AsyncHttpClient::Settings> s)
      : io(context), settings(std::move(s)), pool(settings->idle_connections) {
    sweep.emplace(context, [this] { sweep_deadlines(); });
  }
  ~Loop() { let_go(); }

  // Closes the connections and drops the timers, so nothing of the loop
  // refers to its io_context any more. Once shut down, on the loop's thread
  // or while no thread runs the io_context.
  void let_go() {
    pool.clear();
    sweep.reset();
  }

  // Any thread: runs `fn` on the loop. False once the loop stops.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    asio::post(io, std::move(fn));
    return true;
  }

  void begin(std::shared_ptr<UpstreamExchange> exchange) {
    if (stopping) return exchange->sink->on_done(Err(ErrorKind::kCancelled, kCancelled));
    active.emplace(exchange->id, exchange);
    exchange->begin();
  }
  std::shared_ptr<const UpstreamRoute> route_for(const std::string& url, Error& error);
  void note_deadline(Clock::time_point when) {
    if (sweep && (!sweep->due() || when < *sweep->due())) sweep->expires_at(when);
  }
  void sweep_deadlines();
  void finish(std::uint64_t id, Status result) {
    auto it = active.find(id);
    if (it != active.end()) it->second->finish(std::move(result));
  }
  void resume(std::uint64_t id) {
    auto it = active.find(id);
    if (it != active.end()) it->second->resume_now();
  }
  std::function<void()> resumer(std::uint64_t id) {
    return [weak = weak_from_this(), id] {
      auto l = weak.lock();
      if (!l) return;
      l->post([weak, id] {
        if (auto loop = weak.lock()) loop->resume(id);
      });
    };
  }
  void handshake_freed(const std::string& host);
  void keep_request(HttpRequest request);
  HttpRequest spare_request() {
    if (spare_requests.empty()) return HttpRequest{};
    HttpRequest request = std::move(spare_requests.back());
    spare_requests.pop_back();
    return request;
  }
  std::unique_ptr<ReplyReader> take_reader() {
    if (spare_readers.empty()) return std::make_unique<ReplyReader>();
    auto reader = std::move(spare_readers.back());
    spare_readers.pop_back();
    return reader;
  }
  std::unique_ptr<OutgoingRequest> take_outgoing() {
    if (spare_outgoing.empty()) return std::make_unique<OutgoingRequest>();
    auto out = std::move(spare_outgoing.back());
    spare_outgoing.pop_back();
    return out;
  }
  void give_back(std::unique_ptr<OutgoingRequest> out) {
    constexpr std::size_t kKeptHeadRoom = 16 * 1024;
    if (!out || spare_outgoing.size() >= kSpareReaders) return;
    constexpr std::size_t kKeptBodyRoom = 64 * 1024;
    if (out->message.base().text().capacity() > kKeptHeadRoom) return;
    if (out->message.body().capacity() > kKeptBodyRoom) {
      std::string().swap(out->message.body());
    } else {
      out->message.body().clear();
    }
    spare_outgoing.push_back(std::move(out));
  }
  void give_back(std::unique_ptr<ReplyReader> reader) {
    if (reader && spare_readers.size() < kSpareReaders) spare_readers.push_back(std::move(reader));
  }
  // A block of at least `room` bytes for `block`, holding what it held.
  void widen(ReadBlock& block, std::size_t room);
  void give_back(ReadBlock& block);
  void shut_down();

  asio::io_context& io;
  std::shared_ptr<const AsyncHttpClient::Settings> settings;
  std::optional<internal::LazyTimer> sweep;  // the earliest deadline; set until let_go
  std::atomic<std::uint64_t> next_id{1};

  std::mutex mutex;
  bool stopping = false;

  // The loop's thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<UpstreamExchange>> active;
  internal::ConnectionPool pool;
  internal::HandshakeSlots handshakes{kTlsHandshakesPerHost};
  internal::TlsSessions sessions;
  std::vector<std::pair<std::string, std::shared_ptr<const UpstreamRoute>>> routes;  // newest last
  std::vector<std::unique_ptr<char[]>> spare_small;
  std::vector<std::unique_ptr<char[]>> spare_large;
  std::vector<std::unique_ptr<ReplyReader>> spare_readers;
  std::vector<std::unique_ptr<OutgoingRequest>> spare_outgoing;
  std::vector<HttpRequest> spare_requests;
};

void TransferHandle::cancel() {
  auto loop = loop_.lock();
  if (!loop) return;
  const std::uint64_t id = id_;
  loop->post([weak = std::weak_ptr<AsyncHttpClient::Loop>(loop), id] {
    if (auto l = weak.lock()) l->finish(id, Err(ErrorKind::kCancelled, kCancelled));
  });
}

std::shared_ptr<const UpstreamRoute> AsyncHttpClient::Loop::route_for(const std::string& url,
                                                                      Error& error) {
  for (auto it = routes.rbegin(); it != routes.rend(); ++it)
    if (it->first == url) return it->second;
  auto target = internal::upstream_target(url);
  if (!target) {
    error = std::move(target).take_error();
    return nullptr;
  }
  auto route = std::make_shared<UpstreamRoute>();
  route->target = std::move(*target);
  const bool bypass = settings->no_proxy && settings->no_proxy->matches(route->target.host);
  if (!bypass && settings->proxy) route->proxy = settings->proxy;
  if (!route->proxy) {
    route->key = route->target.key;
  } else if (route->proxy->kind != internal::ProxySetting::Kind::kHttp) {
    route->way = UpstreamRoute::Way::kSocks;
    route->key = route->proxy->key + " " + route->target.key;
  } else if (route->target.tls) {
    route->way = UpstreamRoute::Way::kTunnel;
    route->key = route->proxy->key + " " + route->target.key;
  } else {
    route->way = UpstreamRoute::Way::kForward;
    route->key = route->proxy->key;
  }
  if (routes.size() == kKnownTargets) routes.erase(routes.begin());
  routes.emplace_back(url, route);
  return route;
}

void UpstreamExchange::begin() {
  Error error;
  route = loop.route_for(request.url, error);
  if (!route) return finish(std::move(error));
  if (route->target.tls && !loop.settings->tls()) return finish(loop.settings->tls().failure());
  resume = loop.resumer(id);
  if (head_timeout.count() > 0) {
    head_deadline = Clock::now() + head_timeout;
    loop.note_deadline(*head_deadline);
  }
  if (const auto limit = sink->body_limit()) body_limit = *limit;
  reader = loop.take_reader();
  take_connection();
}

void UpstreamExchange::take_connection() {
  reader->reset(request.method == "HEAD", body_limit);
  if ((conn = loop.pool.take(route->key))) {
    kept = true;
    return write();
  }
  open();
}

void UpstreamExchange::open() {
  conn = std::make_unique<Transport>(loop.io);
  kept = false;
  connect_start = Clock::now();
  if (loop.settings->connect_timeout_secs > 0) {
    connect_deadline = connect_start + std::chrono::seconds(loop.settings->connect_timeout_secs);
    loop.note_deadline(*connect_deadline);
  }
  error_code not_ip;
  const auto address = asio::ip::make_address(connect_host(), not_ip);
  if (!not_ip)
    return conn->tcp().async_connect(tcp::endpoint(address, connect_port()),
                                     step(&UpstreamExchange::connected));
  resolver.emplace(loop.io);
  resolver->async_resolve(connect_host(), std::to_string(connect_port()),
                          step([](UpstreamExchange& self, const error_code& ec,
                                  const tcp::resolver::results_type& addresses) {
                            if (ec)
                              return self.fail(ErrorKind::kNameNotFound,
                                               "Could not resolve host: " + self.connect_host());
                            self.connect(addresses);
                          }));
}

void UpstreamExchange::connect(const tcp::resolver::results_type& addresses) {
  conn->tcp().async_connect(addresses, step([](UpstreamExchange& self, const error_code& ec,
                                               const tcp::endpoint&) { self.connected(ec); }));
}

void UpstreamExchange::connected(const error_code& ec) {
  if (ec) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connect_start);
    return fail(ErrorKind::kRefused, "Failed to connect to " + connect_host() + " port " +
                                         std::to_string(connect_port()) + " after " +
                                         std::to_string(ms.count()) +
                                         " ms: Couldn't connect to server");
  }
  error_code ignored;
  conn->tcp().socket().set_option(tcp::no_delay(true), ignored);
  // The TLS stream reads and writes the socket itself, never waiting.
  conn->tcp().socket().non_blocking(true, ignored);
  switch (route->way) {
    case UpstreamRoute::Way::kSocks: {
      // For socks5:// the client resolves the target's name itself, and the
      // proxy gets the first address.
      const std::string& host = route->target.host;
      error_code name;
      (void)asio::ip::make_address(host, name);
      if (route->proxy->kind == internal::ProxySetting::Kind::kSocks5h || !name)
        return through_socks(host);
      resolver.emplace(loop.io);
      return resolver->async_resolve(
          host, std::to_string(route->target.port),
          step([](UpstreamExchange& self, const error_code& e,
                  const tcp::resolver::results_type& addresses) {
            if (e || addresses.empty())
              return self.fail(ErrorKind::kNameNotFound,
                               "Could not resolve host: " + self.route->target.host);
            self.through_socks(addresses.begin()->endpoint().address().to_string());
          }));
    }
    case UpstreamRoute::Way::kTunnel:
      return internal::open_connect_tunnel(conn->tcp(), route->target, *route->proxy, kUserAgent,
                                           step(&UpstreamExchange::tunnelled));
    case UpstreamRoute::Way::kDirect:
    case UpstreamRoute::Way::kForward:
      return tunnelled(Ok());
  }
}

void UpstreamExchange::through_socks(std::string host) {
  const internal::UpstreamTarget& target = route->target;
  const std::string authority =
      (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
      std::to_string(target.port);
  internal::open_socks5_tunnel(conn->tcp(), *route->proxy, std::move(host), target.port, authority,
                               step(&UpstreamExchange::tunnelled));
}

void UpstreamExchange::tunnelled(Status opened) {
  if (!opened) return finish(std::move(opened));
  if (route->target.tls) return secure();
  connect_deadline.reset();
  write();
}

// A few handshakes at a time with each host; the others wait their turn.
void UpstreamExchange::secure() {
  if (!loop.handshakes.take(route->target.key, id)) {
    waiting_handshake = true;
    return;
  }
  waiting_handshake = false;
  handshaking = true;
  conn->start_tls(**loop.settings->tls(), route->target.host, loop.sessions, route->target.key);
  conn->tls()->async_handshake(step(&UpstreamExchange::handshaken));
}

void UpstreamExchange::handshaken(const error_code& ec) {
  release_handshake();
  if (ec) {
    const internal::TlsStream& tls = *conn->tls();
    return fail(tls.certificate_failed() ? ErrorKind::kCertificate : ErrorKind::kTls,
                tls.failure().empty() ? "SSL connect error: " + ec.message() : tls.failure());
  }
  connect_deadline.reset();
  write();
}

void UpstreamExchange::release_handshake() {
  if (!handshaking) return;
  handshaking = false;
  loop.handshake_freed(route->target.key);
}

void AsyncHttpClient::Loop::handshake_freed(const std::string& host) {
  handshakes.give_back(host);
  while (const auto next = handshakes.next(host)) {
    auto it = active.find(*next);
    if (it != active.end() && it->second->waiting_handshake) it->second->secure();
  }
}

void UpstreamExchange::write() {
  if (!out) out = loop.take_outgoing();
  Status made = internal::make_request_message(
      out->message, request, route->target,
      route->way == UpstreamRoute::Way::kForward ? &*route->proxy : nullptr, kUserAgent);
  if (!made) return finish(std::move(made));
  sent_before = conn->bytes_sent();
  writing = true;
  out->serializer.emplace(out->message);
  http::async_write(*conn, *out->serializer, step(&UpstreamExchange::written));
}

void UpstreamExchange::written(const error_code& ec, std::size_t n) {
  writing = false;
  out->serializer.reset();
  // The body's room goes back to the request.
  if (request.method != "HEAD") request.body = std::move(out->message.body());
  if (ec) {
    // Nothing of the request reached the socket of a kept connection: it
    // went nowhere, so it may go on a new one.
    const bool none_went = n == 0 && conn->bytes_sent() == sent_before;
    if (kept && none_went && !retried) {
      retried = true;
      conn->close();
      conn.reset();
      return open();
    }
    return fail(ErrorKind::kCutReply, failure_text("Send failure: ", ec));
  }
  read();
}

void UpstreamExchange::read() {
  if (!in.data) loop.widen(in, wide ? kReadRoom : kWaitRoom);
  // Only an unfinished head or chunk line fills the room; the reader bounds
  // both.
  if (in.end == in.room) {
    if (in.begin > 0) {
      std::memmove(in.data.get(), in.data.get() + in.begin, in.end - in.begin);
      in.end -= in.begin;
      in.begin = 0;
    } else {
      loop.widen(in, std::max(in.room * 2, kReadRoom));
    }
  }
  conn->async_read_some(asio::buffer(in.data.get() + in.end, in.room - in.end),
                        step(&UpstreamExchange::got));
}

void UpstreamExchange::got(const error_code& ec, std::size_t n) {
  wide = n > 0 && in.end + n == in.room;
  in.end += n;
  if (n == 0 && ec) return ended(ec);
  feed();
}

// Hands what the buffer holds to the reader, until the reply is over, more
// is needed or the sink holds.
void UpstreamExchange::feed() {
  while (!in.empty()) {
    std::size_t used = 0;
    const auto step = reader->read(in.data.get() + in.begin, in.end - in.begin, used);
    switch (step) {
      case ReplyReader::Step::kMore:
        in.begin += used;
        if (used == 0) return read();
        continue;
      case ReplyReader::Step::kError:
        return fail(reader->error_kind(), reader->error());
      case ReplyReader::Step::kHead: {
        in.begin += used;
        head_deadline.reset();
        HttpResponseHead& head = reader->head();
        head.url = request.url;
        if (!sink->on_head(head)) return fail(ErrorKind::kCancelled, kCancelled);
        continue;
      }
      case ReplyReader::Step::kBody:
        if (!deliver(reader->body(), used)) return;
        continue;
      case ReplyReader::Step::kDone:
        in.begin += used;
        return complete(reader->reusable() && in.empty());
    }
  }
  // The body may have ended with the bytes read (or had none).
  if (reader->head_done()) {
    std::size_t used = 0;
    const auto step = reader->read(nullptr, 0, used);
    if (step == ReplyReader::Step::kDone) return complete(reader->reusable());
    if (step == ReplyReader::Step::kError) return fail(reader->error_kind(), reader->error());
  }
  loop.give_back(in);
  read();
}

// Hands a body piece on, or keeps it back while the sink holds. False when
// the transfer stopped or waits.
bool UpstreamExchange::deliver(std::string_view body, std::size_t used) {
  if (sink->hold(resume)) {
    held = true;
    pending = body;
    pending_used = used;
    return false;
  }
  if (!sink->on_body(body)) {
    fail(ErrorKind::kCancelled, kCancelled);
    return false;
  }
  in.begin += used;
  return true;
}

void UpstreamExchange::resume_now() {
  if (!held) return;
  held = false;
  if (!deliver(pending, pending_used)) return;
  feed();
}

// The connection ended (its close, or `ec`) before the reply did.
void UpstreamExchange::ended(const error_code& ec) {
  if (kept && !reader->started()) return fail(ErrorKind::kCutReply, kNotSentAgain);
  if (ec != asio::error::eof) return fail(ErrorKind::kCutReply, failure_text("Recv failure: ", ec));
  if (reader->end_of_stream() == ReplyReader::Step::kDone) return complete(false);
  fail(reader->error_kind(), reader->error());
}

void UpstreamExchange::complete(bool reusable) {
  if (reusable) {
    loop.pool.keep(route->key, std::move(conn));
    loop.note_deadline(Clock::now() + internal::ConnectionPool::kWatchAfter);
  }
  finish(Ok());
}

// Takes the exchange off the loop, closes a connection it leaves half used,
// and tells the sink last, so that it may start another transfer from there.
void UpstreamExchange::finish(Status result) {
  if (done) return;
  done = true;
  auto self = shared_from_this();
  loop.active.erase(id);
  release_handshake();
  // What still waits on the connection or the name ends now; its handlers
  // find the exchange done.
  if (conn) conn->close();
  if (resolver) resolver->cancel();
  loop.give_back(in);
  if (!held) {
    loop.give_back(std::move(reader));
    // A request whose write is under way stays with the write.
    if (!writing) {
      loop.keep_request(std::move(request));
      loop.give_back(std::move(out));
    }
  }
  std::shared_ptr<AsyncResponseSink> told = std::move(sink);
  resume = nullptr;
  try {
    told->on_done(std::move(result));
  } catch (const std::exception& e) {
    foundation::log_error(std::string("[http] 处理上游响应时出错：") + e.what());
  }
}

void AsyncHttpClient::Loop::widen(ReadBlock& block, std::size_t room) {
  std::unique_ptr<char[]> wider;
  auto& spares = room <= kWaitRoom ? spare_small : spare_large;
  const std::size_t size = room <= kWaitRoom ? kWaitRoom : std::max(room, kReadRoom);
  if (size <= kReadRoom && !spares.empty()) {
    wider = std::move(spares.back());
    spares.pop_back();
  } else {
    wider.reset(new char[size]);
  }
  const std::size_t held = block.end - block.begin;
  if (held > 0) std::memcpy(wider.get(), block.data.get() + block.begin, held);
  give_back(block);
  block.data = std::move(wider);
  block.room = size;
  block.begin = 0;
  block.end = held;
}

// An empty block goes back to the spares.
void AsyncHttpClient::Loop::give_back(ReadBlock& block) {
  if (!block.data) return;
  if (block.begin != block.end && block.room > 0) return;
  auto& spares = block.room == kWaitRoom ? spare_small : spare_large;
  if ((block.room == kWaitRoom || block.room == kReadRoom) && spares.size() < kSpareBlocks)
    spares.push_back(std::move(block.data));
  block.data.reset();
  block.room = block.begin = block.end = 0;
}

// Ends the transfers whose connection or head is late, and watches the
// plain connections idle for a while.
void AsyncHttpClient::Loop::sweep_deadlines() {
  const auto now = Clock::now();
  std::vector<std::pair<std::uint64_t, Error>> late;
  std::optional<Clock::time_point> next;
  const auto consider = [&](const std::optional<Clock::time_point>& due) {
    if (due && due > now && (!next || *due < *next)) next = due;
    return due && *due <= now;
  };
  for (const auto& [id, ex] : active) {
    if (consider(ex->connect_deadline)) {
      late.emplace_back(
          id, Err(ErrorKind::kTimedOut,
                  "Connection timed out after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         now - ex->connect_start)
                                         .count()) +
                      " milliseconds"));
    } else if (consider(ex->head_deadline)) {
      late.emplace_back(
          id, Err(ErrorKind::kTimedOut,
                  "no response head within " +
                      std::to_string(
                          std::chrono::ceil<std::chrono::seconds>(ex->head_timeout).count()) +
                      " s"));
    }
  }
  consider(pool.watch_due(now));
  if (next) sweep->expires_at(*next);
  for (auto& [id, error] : late) finish(id, std::move(error));
}

void AsyncHttpClient::Loop::keep_request(HttpRequest request) {
  constexpr std::size_t kSpareRequests = 8;
  constexpr std::size_t kKeptBodyRoom = 64 * 1024;
  if (spare_requests.size() >= kSpareRequests) return;
  request.method.clear();
  request.url.clear();
  for (auto& [name, value] : request.headers) {
    name.clear();
    value.clear();
  }
  if (request.body.capacity() > kKeptBodyRoom) {
    std::string().swap(request.body);
  } else {
    request.body.clear();
  }
  request.carries_secret = false;
  spare_requests.push_back(std::move(request));
}

void AsyncHttpClient::Loop::shut_down() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  std::vector<std::uint64_t> ids;
  for (const auto& [id, ex] : active) ids.push_back(id);
  for (std::uint64_t id : ids) finish(id, Err(ErrorKind::kCancelled, kCancelled));
  if (sweep) sweep->clear();
}

// A loop with an io_context and a thread of its own.
struct AsyncHttpClient::OwnLoop {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::shared_ptr<Loop> loop;
  std::thread thread;
};

namespace {

// Every client reads the environment as it starts: a proxy that cannot be
// used is named once, not for each client built.
void note_passed_over(const internal::ProxyChoice& choice) {
  static std::mutex mutex;
  static std::string last;
  const std::string line = "[http] 代理 " + choice.variable + "（" + choice.shown + "）无法使用（" +
                           choice.passed_over + "），已改为直接连接";
  {
    std::lock_guard lock(mutex);
    if (line == last) return;
    last = line;
  }
  foundation::log_warn(line);
}

std::shared_ptr<const AsyncHttpClient::Settings> read_settings(
    const AsyncHttpClientOptions& options) {
  auto s = std::make_shared<AsyncHttpClient::Settings>();
  s->connect_timeout_secs = options.connect_timeout_secs;
  s->idle_connections = options.idle_connections;
  if (!options.direct) {
    internal::ProxyChoice choice = internal::choose_proxy(platform::env_var);
    if (!choice.passed_over.empty()) note_passed_over(choice);
    s->proxy = std::move(choice.proxy);
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      s->no_proxy.emplace(v);
      break;
    }
  }
  if (const char* ca = std::getenv("LUMENHOLD_CA_FILE"); ca != nullptr) s->ca_file = ca;
  return s;
}

}  // namespace

Result<std::unique_ptr<AsyncHttpClient>> AsyncHttpClient::start(AsyncHttpClientOptions options) {
  std::unique_ptr<AsyncHttpClient> client(new AsyncHttpClient());
  client->settings_ = read_settings(options);
  for (std::size_t i = 0; i < options.loops; ++i) {
    auto own = std::make_unique<OwnLoop>();
    own->loop = client->make_loop(own->io);
    own->work.emplace(own->io.get_executor());
    client->own_.push_back(std::move(own));
  }
  try {
    for (auto& own : client->own_)
      own->thread = std::thread([io = &own->io] {
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception& e) {
            foundation::log_error(std::string("[http] 上游循环异常：") + e.what());
          }
        }
      });
  } catch (const std::system_error& e) {
    return Err(std::string("HTTP client error: ") + e.what());
  }
  return client;
}

std::shared_ptr<AsyncHttpClient::Loop> AsyncHttpClient::make_loop(boost::asio::io_context& io) {
  return std::make_shared<Loop>(io, settings_);
}

Status AsyncHttpClient::attach(boost::asio::io_context& io) {
  std::lock_guard lock(attach_mutex_);
  if (detached_) return Err("HTTP client error: the attached loops were let go");
  const std::size_t n = attached_count_.load(std::memory_order_relaxed);
  if (n >= kMaxAttached) return Err("HTTP client error: too many attached loops");
  attached_[n] = make_loop(io);
  attached_count_.store(n + 1, std::memory_order_release);
  return Ok();
}

void AsyncHttpClient::detach() {
  std::lock_guard lock(attach_mutex_);
  detached_ = true;
  // From here on a transfer goes to the client's own loops. A sender that
  // read the old count finds no attached loop running on its thread; the
  // loops stay in their slots (their io_contexts outlive the client) until
  // the client goes.
  const std::size_t n = attached_count_.exchange(0, std::memory_order_acq_rel);
  for (std::size_t i = 0; i < n; ++i) {
    attached_[i]->shut_down();
    attached_[i]->let_go();
  }
}

AsyncHttpClient::AsyncHttpClient() : attached_(kMaxAttached) {}

AsyncHttpClient::~AsyncHttpClient() {
  for (auto& own : own_) {
    // The loop's waits would hold its thread: it stops once the transfers
    // have been told.
    if (!own->loop->post([l = own->loop.get(), io = &own->io] {
          l->shut_down();
          l->let_go();
          io->stop();
        }))
      own->io.stop();
  }
  for (auto& own : own_)
    if (own->thread.joinable()) own->thread.join();
  for (auto& own : own_) own->loop.reset();
}

HttpRequest AsyncHttpClient::reusable_request() {
  const std::size_t n = attached_count_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i)
    if (attached_[i]->io.get_executor().running_in_this_thread())
      return attached_[i]->spare_request();
  for (const auto& own : own_)
    if (own->io.get_executor().running_in_this_thread()) return own->loop->spare_request();
  return HttpRequest{};
}

std::shared_ptr<AsyncTransfer> AsyncHttpClient::send(HttpRequest request,
                                                     std::chrono::milliseconds head_timeout,
                                                     std::shared_ptr<AsyncResponseSink> sink) {
  std::shared_ptr<Loop> loop;
  const std::size_t n = attached_count_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n && !loop; ++i)
    if (attached_[i]->io.get_executor().running_in_this_thread()) loop = attached_[i];
  const bool here = loop != nullptr;
  if (!loop) {
    for (const auto& own : own_)
      if (own->io.get_executor().running_in_this_thread()) loop = own->loop;
    if (!loop && own_.empty()) {
      sink->on_done(Err(kNoLoop));
      return std::make_shared<TransferHandle>(std::weak_ptr<Loop>(), 0);
    }
    if (!loop) loop = own_[next_.fetch_add(1, std::memory_order_relaxed) % own_.size()]->loop;
  }
  auto exchange = std::make_shared<UpstreamExchange>(*loop);
  exchange->id = loop->next_id.fetch_add(1, std::memory_order_relaxed);
  exchange->request = std::move(request);
  exchange->sink = std::move(sink);
  exchange->head_timeout = head_timeout;
  auto handle = std::make_shared<TransferHandle>(loop, exchange->id);
  if (here || loop->io.get_executor().running_in_this_thread()) {
    loop->begin(std::move(exchange));
  } else if (!loop->post([l = loop.get(), exchange]() mutable { l->begin(std::move(exchange)); })) {
    exchange->sink->on_done(Err(ErrorKind::kCancelled, kCancelled));
  }
  return handle;
}

}  // namespace lumenhold::net
