#include "net/async_http_client.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "foundation/log.h"
#include "net/internal/handshake_slots.h"
#include "net/internal/lazy_timer.h"
#include "net/internal/proxy_choice.h"
#include "net/internal/reply_reader.h"
#include "net/internal/socks5.h"
#include "net/internal/upstream_target.h"
#include "net/internal/upstream_tls.h"
#include "platform/known_folders.h"
#include "platform/network.h"

namespace lumenhold::net {

namespace asio = boost::asio;

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using internal::ReplyReader;
using internal::TlsStream;

constexpr std::string_view kUserAgent = "Lumenhold/1.0";
constexpr const char* kCancelled = "请求已取消";
constexpr const char* kNoLoop = "HTTP client error: no loop of the client runs on this thread";
// A kept connection failed after the request was written on it and before
// the reply began: the upstream may have read it, so it is not sent again.
constexpr const char* kNotSentAgain =
    "Connection died before the response began (the request is not sent again)";
// A kept connection older than this is closed rather than reused (libcurl's
// default, which the servers' idle limits are set against).
constexpr auto kMaxIdle = std::chrono::seconds(118);
// A plain idle connection is watched for a close from this long on.
constexpr auto kWatchIdleAfter = std::chrono::seconds(1);
// What one receive reads. A buffer is held only while its bytes are being
// read, so a loop has few of them whatever the connections.
constexpr std::size_t kReadRoom = 16 * 1024;
constexpr std::size_t kSpareBuffers = 16;
// A handshake holds both record buffers and the certificates' state, so a
// burst of a thousand new connections would hold all of that at once; the
// handshakes are bounded instead of the connections (a stream may last
// minutes), each host's on their own, so that a host that never answers its
// handshakes holds up no other.
constexpr std::size_t kSpareJobs = 64;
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

// Where a URL's requests go: the target, and the proxy they pass, if any.
struct UpstreamRoute {
  internal::UpstreamTarget target;
  const internal::ProxySetting* proxy = nullptr;
  bool socks = false;   // through a tunnel the SOCKS5 proxy opens
  bool tunnel = false;  // through an HTTP proxy's CONNECT tunnel
  // The HTTP proxy that takes the requests in absolute form, or null.
  const internal::ProxySetting* forward = nullptr;
  std::string key;  // of the connections that carry them
};

// One upstream connection, owned by its loop.
struct UpstreamConn {
  explicit UpstreamConn(asio::io_context& io) : socket(io) {}
  std::uint64_t id = 0;
  tcp::socket socket;
  std::unique_ptr<TlsStream> tls;  // before the socket goes
  std::string key;
  std::unique_ptr<char[]> in;  // held while bytes are in it
  std::size_t room = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool used = false;  // carried a whole reply before
  bool reading = false;
  bool writing = false;
  std::uint64_t job = 0;  // the transfer on it; 0 while idle
  Clock::time_point idle_since{};
};

// One transfer, owned by its loop.
struct UpstreamJob {
  enum class Phase {
    kConnecting,
    kTunnel,     // the CONNECT written, its answer read
    kSocks,      // a SOCKS5 request written, its answer read
    kQueued,     // waiting for a handshake of its own
    kHandshake,  // TLS
    kWriting,
    kReading,
  };
  std::uint64_t id = 0;
  HttpRequest request;
  std::shared_ptr<const UpstreamRoute> route;
  std::shared_ptr<AsyncResponseSink> sink;
  std::chrono::milliseconds head_timeout{0};
  std::optional<Clock::time_point> head_deadline;
  std::optional<Clock::time_point> connect_deadline;
  Clock::time_point connect_start{};
  std::uint64_t conn = 0;
  Phase phase = Phase::kConnecting;
  std::string wire;  // what is being written
  std::size_t written = 0;
  std::size_t sent_before = 0;  // the TLS stream's bytes when the write began
  ReplyReader reader;
  bool head_done = false;
  bool held = false;
  bool retried = false;
  bool handshaking = false;  // holds one of the loop's handshakes
  std::size_t pending_used = 0;
  std::string_view pending;  // the body piece a hold kept back
  std::function<void()> resume;
  std::optional<tcp::resolver> resolver;
  internal::Socks5Awaited socks_awaited = internal::Socks5Awaited::kMethod;
  std::string socks_host;  // what the CONNECT names: the target's name, or its address
};

// The transfers of one io_context, and its kept connections. Everything of a
// loop runs on its io_context's one thread.
struct AsyncHttpClient::Loop : std::enable_shared_from_this<Loop> {
  Loop(asio::io_context& context, std::shared_ptr<const AsyncHttpClient::Settings> s)
      : io(context), settings(std::move(s)) {
    sweep.emplace(context, [this] { sweep_deadlines(); });
  }
  ~Loop() { let_go(); }

  // Closes the connections and drops the timers, so nothing of the loop
  // refers to its io_context any more. Once shut down, on the loop's thread
  // or while no thread runs the io_context.
  void let_go() {
    idle.clear();
    idle_count = 0;
    conns.clear();
    sweep.reset();
  }

  // Any thread: runs `fn` on the loop. False once the loop stops.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    asio::post(io, std::move(fn));
    return true;
  }

  void begin(std::unique_ptr<UpstreamJob> job);
  std::shared_ptr<const UpstreamRoute> route_for(const std::string& url, std::string& error);
  void start_on_connection(UpstreamJob& job);
  UpstreamConn* take_idle(const std::string& key);
  bool still_open(UpstreamConn& conn);
  void open(UpstreamJob& job);
  void connected(UpstreamJob& job, const boost::system::error_code& ec);
  void socks_resolve(UpstreamJob& job);
  void socks_greet(UpstreamJob& job, std::string host);
  void socks_read(UpstreamJob& job);
  void socks_answered(UpstreamJob& job, const internal::Socks5Answer& answer);
  void start_handshake(UpstreamJob& job);
  void handshake(UpstreamJob& job);
  void release_handshake(UpstreamJob& job);
  void send(UpstreamJob& job);
  void write_more(UpstreamJob& job);
  void pump(UpstreamJob& job);
  bool deliver(UpstreamJob& job, std::string_view body, std::size_t used);
  void ended(UpstreamJob& job, std::optional<std::string> error);
  void complete(UpstreamJob& job, bool reusable);
  void retry_fresh(UpstreamJob& job);
  void advance(std::uint64_t conn_id);
  void wait(UpstreamConn& conn, bool for_read);
  void keep_idle(UpstreamConn& conn);
  void idle_event(UpstreamConn& conn);
  void close(std::uint64_t conn_id);
  void take_buffer(UpstreamConn& conn);
  void give_back_buffer(UpstreamConn& conn);
  void note_deadline(Clock::time_point when) {
    if (sweep && (!sweep->due() || when < *sweep->due())) sweep->expires_at(when);
  }
  void sweep_deadlines();
  void finish(std::uint64_t id, Status result);
  void fail(UpstreamJob& job, std::string text) { finish(job.id, Err(std::move(text))); }
  void resume(std::uint64_t id);
  std::function<void()> resumer(std::uint64_t id);
  void keep_request(HttpRequest request);
  void shut_down();
  HttpRequest spare_request() {
    if (spare_requests.empty()) return HttpRequest{};
    HttpRequest request = std::move(spare_requests.back());
    spare_requests.pop_back();
    return request;
  }
  UpstreamJob* find(std::uint64_t id) {
    auto it = active.find(id);
    return it == active.end() ? nullptr : it->second.get();
  }
  UpstreamConn* conn_of(const UpstreamJob& job) {
    auto it = conns.find(job.conn);
    return it == conns.end() ? nullptr : it->second.get();
  }
  asio::io_context& io;
  std::shared_ptr<const AsyncHttpClient::Settings> settings;
  std::optional<internal::LazyTimer> sweep;  // the earliest deadline; set until let_go
  std::atomic<std::uint64_t> next_id{1};

  std::mutex mutex;
  bool stopping = false;

  // The loop's thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<UpstreamJob>> active;
  std::unordered_map<std::uint64_t, std::unique_ptr<UpstreamConn>> conns;
  std::unordered_map<std::string, std::vector<std::uint64_t>> idle;  // oldest first
  std::size_t idle_count = 0;
  std::uint64_t next_conn = 1;
  internal::HandshakeSlots handshakes{kTlsHandshakesPerHost};
  internal::TlsSessions sessions;
  std::vector<std::pair<std::string, std::shared_ptr<const UpstreamRoute>>> routes;  // newest last
  std::vector<std::unique_ptr<char[]>> spare_buffers;
  std::vector<std::unique_ptr<UpstreamJob>> spare_jobs;
  std::vector<HttpRequest> spare_requests;
};

void TransferHandle::cancel() {
  auto loop = loop_.lock();
  if (!loop) return;
  const std::uint64_t id = id_;
  loop->post([weak = std::weak_ptr<AsyncHttpClient::Loop>(loop), id] {
    if (auto l = weak.lock()) l->finish(id, Err(kCancelled));
  });
}

std::shared_ptr<const UpstreamRoute> AsyncHttpClient::Loop::route_for(const std::string& url,
                                                                      std::string& error) {
  for (auto it = routes.rbegin(); it != routes.rend(); ++it)
    if (it->first == url) return it->second;
  auto target = internal::upstream_target(url);
  if (!target) {
    error = target.error();
    return nullptr;
  }
  auto route = std::make_shared<UpstreamRoute>();
  route->target = std::move(*target);
  const bool bypass = settings->no_proxy && settings->no_proxy->matches(route->target.host);
  if (!bypass && settings->proxy) route->proxy = &*settings->proxy;
  if (route->proxy == nullptr) {
    route->key = route->target.key;
  } else if (route->proxy->kind != internal::ProxySetting::Kind::kHttp) {
    route->socks = true;
    route->key = route->proxy->key + " " + route->target.key;
  } else if (route->target.tls) {
    route->tunnel = true;
    route->key = route->proxy->key + " " + route->target.key;
  } else {
    route->forward = route->proxy;
    route->key = route->proxy->key;
  }
  if (routes.size() == kKnownTargets) routes.erase(routes.begin());
  routes.emplace_back(url, route);
  return route;
}

void AsyncHttpClient::Loop::begin(std::unique_ptr<UpstreamJob> owned) {
  if (stopping) return owned->sink->on_done(Err(kCancelled));
  UpstreamJob& job = *owned;
  const std::uint64_t id = job.id;
  active.emplace(id, std::move(owned));
  std::string error;
  job.route = route_for(job.request.url, error);
  if (!job.route) return finish(id, Err(std::move(error)));
  if (job.route->target.tls && !settings->tls()) return finish(id, Err(settings->tls().error()));
  job.resume = resumer(id);
  if (job.head_timeout.count() > 0) {
    job.head_deadline = Clock::now() + job.head_timeout;
    note_deadline(*job.head_deadline);
  }
  start_on_connection(job);
}

void AsyncHttpClient::Loop::start_on_connection(UpstreamJob& job) {
  job.reader.reset(job.request.method == "HEAD");
  if (UpstreamConn* conn = take_idle(job.route->key)) {
    job.conn = conn->id;
    conn->job = job.id;
    return send(job);
  }
  open(job);
}

UpstreamConn* AsyncHttpClient::Loop::take_idle(const std::string& key) {
  auto it = idle.find(key);
  if (it == idle.end()) return nullptr;
  const auto now = Clock::now();
  while (!it->second.empty()) {
    const std::uint64_t id = it->second.back();
    it->second.pop_back();
    --idle_count;
    auto found = conns.find(id);
    if (found == conns.end()) continue;
    UpstreamConn& conn = *found->second;
    if (now - conn.idle_since < kMaxIdle && still_open(conn)) return &conn;
    close(id);
  }
  return nullptr;
}

// Whether a kept connection can carry a request: the upstream has not
// closed it (nor sent what no request asked for) by now. Looked at right
// before the request is written, so a close that came with the last reply's
// end is seen before anything goes out.
bool AsyncHttpClient::Loop::still_open(UpstreamConn& conn) {
  if (!conn.tls) return !platform::peer_has_left(conn.socket.native_handle());
  // Records that came while idle (session tickets, a close_notify) are read
  // now; a read that finds the socket empty has also seen no close.
  char scratch[512];
  std::size_t got = 0;
  return conn.tls->read(scratch, sizeof scratch, got) == TlsStream::Io::kWantRead;
}

void AsyncHttpClient::Loop::open(UpstreamJob& job) {
  auto conn = std::make_unique<UpstreamConn>(io);
  conn->id = next_conn++;
  conn->key = job.route->key;
  conn->job = job.id;
  job.conn = conn->id;
  UpstreamConn& c = *conn;
  conns.emplace(c.id, std::move(conn));
  job.phase = UpstreamJob::Phase::kConnecting;
  job.connect_start = Clock::now();
  if (settings->connect_timeout_secs > 0) {
    job.connect_deadline = job.connect_start + std::chrono::seconds(settings->connect_timeout_secs);
    note_deadline(*job.connect_deadline);
  }
  const internal::ProxySetting* proxy = job.route->proxy;
  const std::string& host = proxy != nullptr ? proxy->host : job.route->target.host;
  const std::uint16_t port = proxy != nullptr ? proxy->port : job.route->target.port;
  const std::uint64_t conn_id = c.id;
  const std::uint64_t job_id = job.id;
  auto weak = weak_from_this();
  // Each step goes on only while its job is under way on this connection.
  auto on_connect = [weak, job_id, conn_id](const boost::system::error_code& ec) {
    auto l = weak.lock();
    if (!l) return;
    UpstreamJob* j = l->find(job_id);
    if (j != nullptr && j->conn == conn_id) l->connected(*j, ec);
  };
  boost::system::error_code not_ip;
  const auto address = asio::ip::make_address(host, not_ip);
  if (!not_ip) return c.socket.async_connect(tcp::endpoint(address, port), on_connect);
  job.resolver.emplace(io);
  job.resolver->async_resolve(
      host, std::to_string(port),
      [weak, job_id, conn_id, host, on_connect](const boost::system::error_code& ec,
                                                const tcp::resolver::results_type& results) {
        auto l = weak.lock();
        if (!l || ec == asio::error::operation_aborted) return;
        UpstreamJob* j = l->find(job_id);
        if (j == nullptr || j->conn != conn_id) return;
        UpstreamConn* conn = l->conn_of(*j);
        if (ec || conn == nullptr) return l->fail(*j, "Could not resolve host: " + host);
        asio::async_connect(conn->socket, results,
                            [on_connect](const boost::system::error_code& e, const tcp::endpoint&) {
                              on_connect(e);
                            });
      });
}

void AsyncHttpClient::Loop::connected(UpstreamJob& job, const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return;
  UpstreamConn* conn = conn_of(job);
  if (conn == nullptr) return;
  if (ec) {
    const internal::ProxySetting* proxy = job.route->proxy;
    const std::string& host = proxy != nullptr ? proxy->host : job.route->target.host;
    const std::uint16_t port = proxy != nullptr ? proxy->port : job.route->target.port;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.connect_start);
    return fail(job, "Failed to connect to " + host + " port " + std::to_string(port) + " after " +
                         std::to_string(ms.count()) + " ms: Couldn't connect to server");
  }
  boost::system::error_code ignored;
  conn->socket.set_option(tcp::no_delay(true), ignored);
  conn->socket.non_blocking(true, ignored);
  if (job.route->socks) return socks_resolve(job);
  if (job.route->tunnel) {
    // A tunnel first: its answer is read as a reply that has no body.
    internal::write_connect(job.wire, job.route->target, *job.route->proxy, kUserAgent);
    job.written = 0;
    job.phase = UpstreamJob::Phase::kTunnel;
    job.reader.reset(true);
    return write_more(job);
  }
  if (job.route->target.tls) return start_handshake(job);
  job.connect_deadline.reset();
  send(job);
}

// For socks5:// the client resolves the target's name itself, and the
// proxy gets the first address.
void AsyncHttpClient::Loop::socks_resolve(UpstreamJob& job) {
  const std::string& host = job.route->target.host;
  boost::system::error_code not_ip;
  (void)asio::ip::make_address(host, not_ip);
  if (job.route->proxy->kind == internal::ProxySetting::Kind::kSocks5h || !not_ip)
    return socks_greet(job, host);
  auto weak = weak_from_this();
  // The proxy's own lookup, if any, has ended.
  job.resolver.emplace(io);
  job.resolver->async_resolve(
      host, std::to_string(job.route->target.port),
      [weak, job_id = job.id, conn_id = job.conn, host](
          const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
        auto l = weak.lock();
        if (!l || ec == asio::error::operation_aborted) return;
        UpstreamJob* j = l->find(job_id);
        if (j == nullptr || j->conn != conn_id || l->conn_of(*j) == nullptr) return;
        if (ec || results.empty()) return l->fail(*j, "Could not resolve host: " + host);
        l->socks_greet(*j, results.begin()->endpoint().address().to_string());
      });
}

void AsyncHttpClient::Loop::socks_greet(UpstreamJob& job, std::string host) {
  job.socks_host = std::move(host);
  const bool login = job.route->proxy->login;
  internal::write_socks5_greeting(job.wire, login);
  job.socks_awaited =
      login ? internal::Socks5Awaited::kMethodOrLogin : internal::Socks5Awaited::kMethod;
  job.written = 0;
  job.phase = UpstreamJob::Phase::kSocks;
  write_more(job);
}

// Reads the proxy's answer to the request written last.
void AsyncHttpClient::Loop::socks_read(UpstreamJob& job) {
  UpstreamConn* conn = conn_of(job);
  if (conn == nullptr) return;
  const internal::UpstreamTarget& target = job.route->target;
  const std::string authority =
      (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
      std::to_string(target.port);
  take_buffer(*conn);
  for (;;) {
    const auto answer = internal::read_socks5_answer(
        job.socks_awaited, std::string_view(conn->in.get() + conn->begin, conn->end - conn->begin),
        authority);
    if (answer.step == internal::Socks5Answer::Step::kRefused) return fail(job, answer.refusal);
    if (answer.step == internal::Socks5Answer::Step::kDone) {
      // Nothing was asked for past the answer: a proxy that sends more is
      // not followed.
      if (conn->begin + answer.size != conn->end)
        return fail(job, "SOCKS5: the proxy sent more than its answer");
      conn->begin = conn->end;
      give_back_buffer(*conn);
      return socks_answered(job, answer);
    }
    // An answer in progress is shorter than the buffer's room.
    boost::system::error_code ec;
    const std::size_t got = conn->socket.read_some(
        asio::mutable_buffer(conn->in.get() + conn->end, conn->room - conn->end), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return wait(*conn, true);
    if (ec == asio::error::eof) return fail(job, "SOCKS5: connection to proxy closed");
    if (ec)
      return fail(job, "SOCKS5: connection to proxy failed (Recv failure: " + ec.message() + ")");
    conn->end += got;
  }
}

void AsyncHttpClient::Loop::socks_answered(UpstreamJob& job, const internal::Socks5Answer& answer) {
  const internal::ProxySetting& proxy = *job.route->proxy;
  Status written = Ok();
  switch (job.socks_awaited) {
    case internal::Socks5Awaited::kMethod:
    case internal::Socks5Awaited::kMethodOrLogin:
      if (answer.method == internal::kSocks5Login) {
        written = internal::write_socks5_login(job.wire, proxy.user, proxy.password);
        job.socks_awaited = internal::Socks5Awaited::kLogin;
        break;
      }
      [[fallthrough]];
    case internal::Socks5Awaited::kLogin:
      written = internal::write_socks5_connect(job.wire, job.socks_host, job.route->target.port);
      job.socks_awaited = internal::Socks5Awaited::kConnect;
      break;
    case internal::Socks5Awaited::kConnect:
      // The tunnel is open: from here on the connection is the target's.
      if (job.route->target.tls) return start_handshake(job);
      job.connect_deadline.reset();
      return send(job);
  }
  if (!written) return fail(job, written.error());
  job.written = 0;
  write_more(job);
}

void AsyncHttpClient::Loop::start_handshake(UpstreamJob& job) {
  if (!handshakes.take(job.route->target.key, job.id)) {
    job.phase = UpstreamJob::Phase::kQueued;
    return;
  }
  UpstreamConn* conn = conn_of(job);
  job.handshaking = true;
  job.phase = UpstreamJob::Phase::kHandshake;
  conn->tls = std::make_unique<TlsStream>(**settings->tls(), conn->socket, job.route->target.host,
                                          sessions, job.route->target.key);
  handshake(job);
}

void AsyncHttpClient::Loop::handshake(UpstreamJob& job) {
  UpstreamConn* conn = conn_of(job);
  switch (conn->tls->handshake()) {
    case TlsStream::Io::kDone:
      release_handshake(job);
      job.connect_deadline.reset();
      return send(job);
    case TlsStream::Io::kWantRead:
      return wait(*conn, true);
    case TlsStream::Io::kWantWrite:
      return wait(*conn, false);
    case TlsStream::Io::kClosed:
    case TlsStream::Io::kFailed:
      break;
  }
  std::string failure = conn->tls->failure();
  release_handshake(job);
  fail(job, std::move(failure));
}

// Lets the next connection waiting for the same host begin its handshake.
void AsyncHttpClient::Loop::release_handshake(UpstreamJob& job) {
  if (!job.handshaking) return;
  job.handshaking = false;
  const std::string host = job.route->target.key;
  handshakes.give_back(host);
  while (const auto id = handshakes.next(host)) {
    UpstreamJob* next = find(*id);
    if (next != nullptr && next->phase == UpstreamJob::Phase::kQueued) start_handshake(*next);
  }
}

void AsyncHttpClient::Loop::send(UpstreamJob& job) {
  UpstreamConn* conn = conn_of(job);
  internal::write_request(job.wire, job.request, job.route->target, job.route->forward, kUserAgent);
  job.written = 0;
  job.sent_before = conn->tls ? conn->tls->bytes_sent() : 0;
  job.phase = UpstreamJob::Phase::kWriting;
  write_more(job);
}

void AsyncHttpClient::Loop::write_more(UpstreamJob& job) {
  UpstreamConn* conn = conn_of(job);
  while (job.written < job.wire.size()) {
    const char* from = job.wire.data() + job.written;
    const std::size_t size = job.wire.size() - job.written;
    std::size_t put = 0;
    std::string error;
    // The TLS stream handles the tunnel's CONNECT only after it.
    if (conn->tls && job.phase != UpstreamJob::Phase::kTunnel) {
      switch (conn->tls->write(from, size, put)) {
        case TlsStream::Io::kDone:
          break;
        case TlsStream::Io::kWantRead:
          return wait(*conn, true);
        case TlsStream::Io::kWantWrite:
          return wait(*conn, false);
        case TlsStream::Io::kClosed:
          error = "Send failure: the connection was closed";
          break;
        case TlsStream::Io::kFailed:
          error = conn->tls->failure();
          break;
      }
    } else {
      boost::system::error_code ec;
      put = conn->socket.write_some(asio::const_buffer(from, size), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return wait(*conn, false);
      if (ec) error = "Send failure: " + ec.message();
    }
    if (!error.empty()) {
      if (job.phase == UpstreamJob::Phase::kSocks)
        return fail(job, "SOCKS5: connection to proxy failed (" + error + ")");
      // Nothing of the request reached the socket of a kept connection: it
      // went nowhere, so it may go on a new one.
      const bool none_went =
          job.written == 0 && (!conn->tls || conn->tls->bytes_sent() == job.sent_before);
      if (conn->used && none_went && !job.retried && job.phase == UpstreamJob::Phase::kWriting)
        return retry_fresh(job);
      return fail(job, std::move(error));
    }
    job.written += put;
  }
  if (job.phase == UpstreamJob::Phase::kWriting) job.phase = UpstreamJob::Phase::kReading;
  // The answer cannot be there yet: wait for it.
  wait(*conn, true);
}

void AsyncHttpClient::Loop::take_buffer(UpstreamConn& conn) {
  if (conn.in) return;
  if (!spare_buffers.empty()) {
    conn.in = std::move(spare_buffers.back());
    spare_buffers.pop_back();
  } else {
    conn.in.reset(new char[kReadRoom]);
  }
  conn.room = kReadRoom;
  conn.begin = conn.end = 0;
}

void AsyncHttpClient::Loop::give_back_buffer(UpstreamConn& conn) {
  if (!conn.in || conn.begin != conn.end) return;
  if (conn.room == kReadRoom && spare_buffers.size() < kSpareBuffers)
    spare_buffers.push_back(std::move(conn.in));
  conn.in.reset();
  conn.room = conn.begin = conn.end = 0;
}

// Reads what the connection has and hands it to the reader, until the reply
// is over, the socket is empty or the sink holds.
void AsyncHttpClient::Loop::pump(UpstreamJob& job) {
  const std::uint64_t id = job.id;
  bool drained = false;
  for (;;) {
    UpstreamConn* conn = conn_of(job);
    if (conn == nullptr) return;
    // What is in the buffer first.
    while (conn->in && conn->begin < conn->end) {
      std::size_t used = 0;
      const auto step =
          job.reader.read(conn->in.get() + conn->begin, conn->end - conn->begin, used);
      if (step == ReplyReader::Step::kMore) {
        conn->begin += used;
        if (used == 0) break;
        continue;
      }
      if (step == ReplyReader::Step::kError) return fail(job, job.reader.error());
      if (step == ReplyReader::Step::kHead) {
        conn->begin += used;
        if (job.phase == UpstreamJob::Phase::kTunnel) {
          const long status = job.reader.head().status;
          if (status < 200 || status >= 300)
            return fail(
                job, "Received HTTP code " + std::to_string(status) + " from proxy after CONNECT");
          if (conn->begin != conn->end) return fail(job, "Proxy CONNECT aborted");
          give_back_buffer(*conn);
          job.reader.reset(job.request.method == "HEAD");
          return start_handshake(job);
        }
        job.head_done = true;
        job.head_deadline.reset();
        HttpResponseHead& head = job.reader.head();
        head.url = job.request.url;
        if (!job.sink->on_head(head)) return finish(id, Err(kCancelled));
        continue;
      }
      if (step == ReplyReader::Step::kBody) {
        if (!deliver(job, job.reader.body(), used)) return;
        continue;
      }
      // kDone
      conn->begin += used;
      if (job.phase == UpstreamJob::Phase::kTunnel) return fail(job, "Proxy CONNECT aborted");
      return complete(job, job.reader.reusable() && conn->begin == conn->end);
    }
    if (job.reader.head_done() && job.phase == UpstreamJob::Phase::kReading) {
      // The body may have ended with the bytes read (or had none).
      std::size_t used = 0;
      if (job.reader.read(nullptr, 0, used) == ReplyReader::Step::kDone)
        return complete(job, job.reader.reusable() && (!conn->in || conn->begin == conn->end));
    }
    if (conn->in && conn->begin == conn->end) {
      give_back_buffer(*conn);
    } else if (conn->in && conn->end == conn->room) {
      // Only an unfinished head or chunk line fills the room; the reader
      // bounds both.
      if (conn->begin > 0) {
        std::memmove(conn->in.get(), conn->in.get() + conn->begin, conn->end - conn->begin);
        conn->end -= conn->begin;
        conn->begin = 0;
      } else {
        std::unique_ptr<char[]> wider(new char[conn->room * 2]);
        std::memcpy(wider.get(), conn->in.get(), conn->end);
        conn->in = std::move(wider);
        conn->room *= 2;
      }
    }
    if (drained) return wait(*conn, true);
    take_buffer(*conn);
    const std::size_t room = conn->room - conn->end;
    std::size_t got = 0;
    std::optional<std::string> error;
    bool closed = false;
    if (conn->tls) {
      switch (conn->tls->read(conn->in.get() + conn->end, room, got)) {
        case TlsStream::Io::kDone:
          break;
        case TlsStream::Io::kWantRead:
          give_back_buffer(*conn);
          return wait(*conn, true);
        case TlsStream::Io::kWantWrite:
          give_back_buffer(*conn);
          return wait(*conn, false);
        case TlsStream::Io::kClosed:
          closed = true;
          break;
        case TlsStream::Io::kFailed:
          error = conn->tls->failure();
          break;
      }
    } else {
      boost::system::error_code ec;
      got = conn->socket.read_some(asio::mutable_buffer(conn->in.get() + conn->end, room), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        give_back_buffer(*conn);
        return wait(*conn, true);
      }
      if (ec == asio::error::eof) {
        closed = true;
      } else if (ec) {
        error = "Recv failure: " + ec.message();
      }
    }
    if (closed || error) {
      give_back_buffer(*conn);
      return ended(job, std::move(error));
    }
    conn->end += got;
    // A short read emptied the socket: once these bytes are read, the next
    // ones are waited for rather than tried for (unless TLS holds some).
    drained = got < room && (!conn->tls || !conn->tls->pending());
  }
}

// Hands a body piece on, or keeps it back while the sink holds. False when
// the transfer stopped or waits.
bool AsyncHttpClient::Loop::deliver(UpstreamJob& job, std::string_view body, std::size_t used) {
  if (job.sink->hold(job.resume)) {
    job.held = true;
    job.pending = body;
    job.pending_used = used;
    return false;
  }
  UpstreamConn* conn = conn_of(job);
  if (!job.sink->on_body(body)) {
    finish(job.id, Err(kCancelled));
    return false;
  }
  conn->begin += used;
  return true;
}

void AsyncHttpClient::Loop::resume(std::uint64_t id) {
  UpstreamJob* job = find(id);
  if (job == nullptr || !job->held) return;
  job->held = false;
  if (!deliver(*job, job->pending, job->pending_used)) return;
  pump(*job);
}

std::function<void()> AsyncHttpClient::Loop::resumer(std::uint64_t id) {
  return [weak = weak_from_this(), id] {
    auto l = weak.lock();
    if (!l) return;
    l->post([weak, id] {
      if (auto loop = weak.lock()) loop->resume(id);
    });
  };
}

// The connection ended (its close, or `error`) before the reply did.
void AsyncHttpClient::Loop::ended(UpstreamJob& job, std::optional<std::string> error) {
  UpstreamConn* conn = conn_of(job);
  if (job.phase == UpstreamJob::Phase::kTunnel) return fail(job, "Proxy CONNECT aborted");
  if (conn != nullptr && conn->used && !job.reader.started()) return fail(job, kNotSentAgain);
  if (error) return fail(job, std::move(*error));
  if (job.reader.end_of_stream() == ReplyReader::Step::kDone) return complete(job, false);
  fail(job, job.reader.error());
}

void AsyncHttpClient::Loop::complete(UpstreamJob& job, bool reusable) {
  if (UpstreamConn* conn = conn_of(job)) {
    const std::uint64_t conn_id = conn->id;
    job.conn = 0;
    conn->used = true;
    conn->job = 0;
    if (reusable) {
      keep_idle(*conn);
    } else {
      close(conn_id);
    }
  }
  finish(job.id, Ok());
}

void AsyncHttpClient::Loop::retry_fresh(UpstreamJob& job) {
  job.retried = true;
  const std::uint64_t old = job.conn;
  job.conn = 0;
  close(old);
  open(job);
}

// A wait of a connection's ended: the job on it goes on, or an idle one is
// looked at.
void AsyncHttpClient::Loop::advance(std::uint64_t conn_id) {
  auto it = conns.find(conn_id);
  if (it == conns.end()) return;
  UpstreamConn& conn = *it->second;
  if (conn.job == 0) return idle_event(conn);
  UpstreamJob* job = find(conn.job);
  if (job == nullptr || job->held) return;
  switch (job->phase) {
    case UpstreamJob::Phase::kHandshake:
      return handshake(*job);
    case UpstreamJob::Phase::kWriting:
      return write_more(*job);
    case UpstreamJob::Phase::kTunnel:
      if (job->written < job->wire.size()) return write_more(*job);
      return pump(*job);
    case UpstreamJob::Phase::kSocks:
      if (job->written < job->wire.size()) return write_more(*job);
      return socks_read(*job);
    case UpstreamJob::Phase::kReading:
      return pump(*job);
    case UpstreamJob::Phase::kConnecting:
    case UpstreamJob::Phase::kQueued:
      return;
  }
}

void AsyncHttpClient::Loop::wait(UpstreamConn& conn, bool for_read) {
  bool& pending = for_read ? conn.reading : conn.writing;
  if (pending) return;
  pending = true;
  conn.socket.async_wait(
      for_read ? tcp::socket::wait_read : tcp::socket::wait_write,
      [weak = weak_from_this(), id = conn.id, for_read](const boost::system::error_code& ec) {
        auto l = weak.lock();
        if (!l) return;
        auto it = l->conns.find(id);
        if (it == l->conns.end()) return;
        (for_read ? it->second->reading : it->second->writing) = false;
        if (ec == asio::error::operation_aborted) return;
        l->advance(id);
      });
}

void AsyncHttpClient::Loop::keep_idle(UpstreamConn& conn) {
  give_back_buffer(conn);
  if (idle_count >= settings->idle_connections) {
    // The pool is full: the oldest of this upstream's goes first.
    auto it = idle.find(conn.key);
    if (it == idle.end() || it->second.empty()) return close(conn.id);
    const std::uint64_t oldest = it->second.front();
    it->second.erase(it->second.begin());
    --idle_count;
    close(oldest);
  }
  conn.idle_since = Clock::now();
  idle[conn.key].push_back(conn.id);
  ++idle_count;
  // A close while idle is seen when it comes; the wait becomes the next
  // reply's when the connection is taken. A plain connection is watched only
  // once it has been idle a while: one taken again soon is looked at as it
  // is taken (still_open), and a wait armed now would wake the loop once
  // more for each reply (the re-armed wait reports the socket writable).
  if (conn.tls) return wait(conn, true);
  note_deadline(conn.idle_since + kWatchIdleAfter);
}

// An idle connection became readable: records of no reply (TLS session
// tickets) are read; a close, or bytes no request asked for, end it.
void AsyncHttpClient::Loop::idle_event(UpstreamConn& conn) {
  if (conn.tls && still_open(conn)) return wait(conn, true);
  auto it = idle.find(conn.key);
  if (it != idle.end()) {
    auto& list = it->second;
    if (auto at = std::find(list.begin(), list.end(), conn.id); at != list.end()) {
      list.erase(at);
      --idle_count;
    }
  }
  close(conn.id);
}

void AsyncHttpClient::Loop::close(std::uint64_t conn_id) {
  auto it = conns.find(conn_id);
  if (it == conns.end()) return;
  std::unique_ptr<UpstreamConn> conn = std::move(it->second);
  conns.erase(it);
  conn->tls.reset();
  boost::system::error_code ignored;
  conn->socket.close(ignored);
}

// Ends the transfers whose connection or head is late, and watches the
// plain connections idle for a while.
void AsyncHttpClient::Loop::sweep_deadlines() {
  const auto now = Clock::now();
  std::vector<std::pair<std::uint64_t, std::string>> late;
  std::optional<Clock::time_point> next;
  const auto consider = [&](const std::optional<Clock::time_point>& due) {
    if (due && due > now && (!next || *due < *next)) next = due;
    return due && *due <= now;
  };
  for (const auto& [id, job] : active) {
    if (consider(job->connect_deadline)) {
      late.emplace_back(id,
                        "Connection timed out after " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               now - job->connect_start)
                                               .count()) +
                            " milliseconds");
    } else if (consider(job->head_deadline)) {
      late.emplace_back(
          id,
          "no response head within " +
              std::to_string(std::chrono::ceil<std::chrono::seconds>(job->head_timeout).count()) +
              " s");
    }
  }
  std::vector<std::uint64_t> watch;
  for (const auto& [key, ids] : idle) {
    for (const std::uint64_t id : ids) {
      auto it = conns.find(id);
      if (it == conns.end() || it->second->tls || it->second->reading) continue;
      if (consider(it->second->idle_since + kWatchIdleAfter)) watch.push_back(id);
    }
  }
  if (next) sweep->expires_at(*next);
  for (const std::uint64_t id : watch) wait(*conns.at(id), true);
  for (auto& [id, text] : late) finish(id, Err(std::move(text)));
}

// Takes the job off the loop, closes a connection it leaves half used, and
// tells the sink last, so that it may start another transfer from there.
void AsyncHttpClient::Loop::finish(std::uint64_t id, Status result) {
  auto it = active.find(id);
  if (it == active.end()) return;
  std::unique_ptr<UpstreamJob> job = std::move(it->second);
  active.erase(it);
  release_handshake(*job);
  if (job->conn != 0) close(job->conn);
  if (job->resolver) job->resolver->cancel();
  std::shared_ptr<AsyncResponseSink> sink = std::move(job->sink);
  keep_request(std::move(job->request));
  if (spare_jobs.size() < kSpareJobs) {
    job->request = HttpRequest{};
    job->route.reset();
    job->head_deadline.reset();
    job->connect_deadline.reset();
    job->conn = 0;
    job->phase = UpstreamJob::Phase::kConnecting;
    job->written = job->sent_before = job->pending_used = 0;
    job->pending = {};
    job->head_done = job->held = job->retried = job->handshaking = false;
    job->resume = nullptr;
    job->resolver.reset();
    job->socks_host.clear();
    if (job->wire.capacity() > 64 * 1024) std::string().swap(job->wire);
    spare_jobs.push_back(std::move(job));
  }
  try {
    sink->on_done(std::move(result));
  } catch (const std::exception& e) {
    foundation::log_error(std::string("[http] 处理上游响应时出错：") + e.what());
  }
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
  for (const auto& [id, job] : active) ids.push_back(id);
  for (std::uint64_t id : ids) finish(id, Err(kCancelled));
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
  const std::uint64_t id = loop->next_id.fetch_add(1, std::memory_order_relaxed);
  const bool on_loop = here || loop->io.get_executor().running_in_this_thread();
  auto handle = std::make_shared<TransferHandle>(loop, id);
  std::unique_ptr<UpstreamJob> job;
  if (on_loop && !loop->spare_jobs.empty()) {
    job = std::move(loop->spare_jobs.back());
    loop->spare_jobs.pop_back();
  } else {
    job = std::make_unique<UpstreamJob>();
  }
  job->id = id;
  job->request = std::move(request);
  job->sink = sink;
  job->head_timeout = head_timeout;
  if (on_loop) {
    loop->begin(std::move(job));
  } else {
    auto shared = std::make_shared<std::unique_ptr<UpstreamJob>>(std::move(job));
    if (!loop->post([l = loop.get(), shared]() mutable { l->begin(std::move(*shared)); }))
      sink->on_done(Err(kCancelled));
  }
  return handle;
}

}  // namespace lumenhold::net
