#include "foundation/async_http_client.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "foundation/ascii.h"
#include "foundation/internal/curl_library.h"
#include "foundation/internal/lazy_timer.h"
#include "foundation/log.h"
#include "platform/network.h"

namespace lumenhold::foundation {

namespace net = boost::asio;

namespace {

constexpr const char* kUserAgent = "Lumenhold/1.0";
constexpr const char* kCancelled = "请求已取消";
// libcurl sends a request again on a new connection when a kept one dies
// before the reply begins, whether or not the upstream had read it; the
// second send is refused, so the caller sees the failure instead.
constexpr const char* kNotSentAgain =
    "Connection died before the response began (the request is not sent again)";
// Handles kept for the next transfers: while transfers are under way, one for
// each (a burst of a thousand makes no new handles when its callers come back,
// which costs memory and time); once none is, this many.
constexpr std::size_t kSpareHandles = 1024;
constexpr std::size_t kIdleSpareHandles = 64;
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

// One socket libcurl asked us to watch. It stays registered with the reactor
// from its first use until libcurl closes it, so a kept connection costs no
// registration per request. Outside the unnamed namespace, as Job: the
// loop's members name both.
struct Watch {
  explicit Watch(net::io_context& io, curl_socket_t fd) : desc(io) {
    boost::system::error_code ignored;
    desc.assign(fd, ignored);
  }
  // The socket is libcurl's to close; releasing it ends the waits.
  ~Watch() {
    if (desc.is_open()) desc.release();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  net::posix::stream_descriptor desc;
  std::uint64_t generation = 0;
  bool owned = false;  // opened through the loop, so closed through it too
  int wanted = 0;      // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
};

// One transfer, owned by its loop.
struct Job {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpHeaders header_source;  // what header_list was built from
  HttpRequest request;
  std::shared_ptr<AsyncResponseSink> sink;
  std::chrono::milliseconds head_timeout{0};
  std::chrono::steady_clock::time_point head_deadline{};
  HttpResponseHead head;
  bool head_done = false;
  bool stopped = false;  // by the sink
  bool held = false;
  int sends = 0;                     // times libcurl was about to send the request
  bool refused = false;              // a second send, refused
  std::optional<std::string> fault;  // of the reply's head, on top of libcurl's reading
  ResponseHeadCheck head_check;
  std::function<void()> resume;
  char error[CURL_ERROR_SIZE] = {};

  // The head is complete: hands it on unless it was an interim 1xx.
  bool head_complete() {
    if (head.status >= 100 && head.status < 200) {
      head = HttpResponseHead{};
      return true;
    }
    head_done = true;
    head.url = request.url;
    if (!sink->on_head(head)) stopped = true;
    return !stopped;
  }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  if (auto fault = job->head_check.line(std::string_view(data, size * n))) {
    job->fault = std::move(fault);
    return 0;
  }
  if (add_response_head_line(std::string_view(data, size * n), job->head) && !job->head_complete())
    return 0;
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  if (job->stopped) return 0;
  // Held before the piece is taken: libcurl keeps it and hands it over
  // again once resumed.
  if (job->sink->hold(job->resume)) {
    job->held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!job->sink->on_body(std::string_view(data, size * n))) {
    job->stopped = true;
    return 0;
  }
  return size * n;
}

// Every TLS context libcurl makes (one per connection): a connection lets
// go of its record buffers whenever nothing is under way on it, so a
// thousand kept connections hold none.
CURLcode on_ssl_ctx(CURL*, void* ctx, void* user) {
  const auto* curl = static_cast<const internal::CurlLibrary*>(user);
  curl->ssl_ctx_ctrl(static_cast<SSL_CTX*>(ctx), SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
  return CURLE_OK;
}

// Called once a connection is ready, right before the request goes out on
// it: a second call is libcurl's own resend of the same request.
int on_prereq(void* user, char*, char*, int, int) {
  auto* job = static_cast<Job*>(user);
  if (++job->sends == 1) return CURL_PREREQFUNC_OK;
  job->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

// One multi handle driven by one io_context: libcurl tells which sockets to
// watch and when its timer is due, the reactor tells libcurl what is ready.
// Everything of a loop runs on its io_context's one thread.
struct AsyncHttpClient::Loop : std::enable_shared_from_this<Loop> {
  Loop(const internal::CurlLibrary& c, net::io_context& context, std::uint64_t connect_secs,
       std::size_t idle)
      : curl(c), io(context), connect_timeout_secs(connect_secs), idle_connections(idle) {
    timer.emplace(context, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    head_sweep.emplace(context, [this] { sweep_heads(); });
  }

  ~Loop() { let_go(); }

  // Frees the multi handle (which closes the kept connections), the sockets'
  // registrations and the timers, so nothing of the loop refers to its
  // io_context any more. Once shut down, on the loop's thread or while no
  // thread runs the io_context.
  void let_go() {
    if (multi != nullptr) curl.multi_cleanup(multi);
    multi = nullptr;
    sockets.clear();
    for (Spare& s : spare) {
      curl.slist_free_all(s.headers);
      curl.easy_cleanup(s.easy);
    }
    spare.clear();
    timer.reset();
    head_sweep.reset();
  }

  bool init();

  // Any thread: runs `fn` on the loop. False once the loop stops.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    net::post(io, std::move(fn));
    return true;
  }

  void begin(std::unique_ptr<Job> job);
  std::function<void()> resumer(std::uint64_t id);
  void wake(std::uint64_t id);
  Status outcome(Job& job, CURLcode rc);
  void finish(std::uint64_t id, Status result);
  void collect();
  void act(curl_socket_t fd, int flags);
  void arm(curl_socket_t fd, Watch& w);
  void rearm() {
    std::vector<curl_socket_t> touched;
    touched.swap(dirty);
    for (curl_socket_t s : touched)
      if (auto it = sockets.find(s); it != sockets.end()) arm(s, *it->second);
  }
  void shut_down();
  void sweep_heads();
  void keep_request(HttpRequest request);
  HttpRequest spare_request() {
    if (spare_requests.empty()) return HttpRequest{};
    HttpRequest request = std::move(spare_requests.back());
    spare_requests.pop_back();
    return request;
  }

  static int socket_cb(CURL* easy, curl_socket_t fd, int what, void* user, void* socketp);
  static int timer_cb(CURLM* multi, long timeout_ms, void* user);
  static curl_socket_t open_cb(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int close_cb(void* user, curl_socket_t fd);

  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>>::iterator watch(curl_socket_t fd,
                                                                            bool owned) {
    sockets.erase(fd);
    auto w = std::make_unique<Watch>(io, fd);
    w->generation = next_generation++;
    w->owned = owned;
    return sockets.emplace(fd, std::move(w)).first;
  }

  const internal::CurlLibrary& curl;
  net::io_context& io;
  // Set while the loop may use its io_context (until let_go).
  std::optional<internal::LazyTimer> timer;       // libcurl's
  std::optional<internal::LazyTimer> head_sweep;  // the earliest head deadline
  bool kick_posted = false;                       // libcurl asked to act at once
  bool adding = false;                            // inside curl_multi_add_handle
  CURLM* multi = nullptr;
  std::uint64_t connect_timeout_secs = 0;
  std::size_t idle_connections = 0;
  std::string proxy;     // read once from the environment
  std::string no_proxy;  // likewise
  std::string ca_file;   // likewise; empty: the system bundle
  std::atomic<std::uint64_t> next_id{1};

  std::mutex mutex;
  bool stopping = false;

  // The loop's thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Job>> active;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> sockets;
  std::uint64_t next_generation = 1;
  // Handles kept for the next transfers, with the options every transfer
  // shares and the header list of their last one (the next to the same
  // upstream sends the same headers).
  struct Spare {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpHeaders source;
  };
  std::vector<Spare> spare;
  // Requests of ended transfers, emptied, for the next ones to be written in.
  std::vector<HttpRequest> spare_requests;
  std::vector<curl_socket_t> dirty;  // changed while libcurl acted
  bool acting = false;
};

void TransferHandle::cancel() {
  auto loop = loop_.lock();
  if (!loop) return;
  const std::uint64_t id = id_;
  loop->post([weak = std::weak_ptr<AsyncHttpClient::Loop>(loop), id] {
    if (auto l = weak.lock()) l->finish(id, Err(kCancelled));
  });
}

bool AsyncHttpClient::Loop::init() {
  multi = curl.multi_init();
  if (multi == nullptr) return false;
  curl.multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(idle_connections));
  curl.multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Loop::socket_cb);
  curl.multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl.multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Loop::timer_cb);
  curl.multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  return true;
}

int AsyncHttpClient::Loop::socket_cb(CURL*, curl_socket_t fd, int what, void* user, void*) {
  auto* loop = static_cast<Loop*>(user);
  auto it = loop->sockets.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == loop->sockets.end()) return 0;
    // A connection socket stays registered until libcurl closes it; any
    // other (the resolver's) may be closed behind our back, so it goes now.
    if (it->second->owned) {
      it->second->wanted = 0;
    } else {
      loop->sockets.erase(it);
    }
    return 0;
  }
  if (it == loop->sockets.end()) it = loop->watch(fd, false);
  Watch& w = *it->second;
  w.wanted = (what & CURL_POLL_IN ? CURL_POLL_IN : 0) | (what & CURL_POLL_OUT ? CURL_POLL_OUT : 0);
  // While libcurl acts, the waits are armed once it returns.
  if (loop->acting)
    loop->dirty.push_back(fd);
  else
    loop->arm(fd, w);
  return 0;
}

int AsyncHttpClient::Loop::timer_cb(CURLM*, long timeout_ms, void* user) {
  auto* loop = static_cast<Loop*>(user);
  if (timeout_ms < 0) {
    loop->timer->clear();
    return 0;
  }
  if (timeout_ms > 0) {
    loop->timer->expires_after(std::chrono::milliseconds(timeout_ms));
    return 0;
  }
  // At once: right after curl_multi_add_handle when adding, else on the
  // next turn (libcurl must not be re-entered from here).
  loop->timer->clear();
  if (loop->adding || loop->kick_posted) {
    loop->kick_posted = true;
    return 0;
  }
  loop->kick_posted = true;
  net::post(loop->io, [weak = loop->weak_from_this()] {
    auto l = weak.lock();
    if (!l || !l->kick_posted) return;
    l->kick_posted = false;
    l->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

curl_socket_t AsyncHttpClient::Loop::open_cb(void* user, curlsocktype, curl_sockaddr* address) {
  auto* loop = static_cast<Loop*>(user);
  const int fd = platform::open_socket(address->family, address->socktype, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  // A number the kernel hands out again is a new socket.
  loop->watch(fd, true);
  return fd;
}

int AsyncHttpClient::Loop::close_cb(void* user, curl_socket_t fd) {
  auto* loop = static_cast<Loop*>(user);
  // Its waits end; their handlers find no socket of their generation.
  loop->sockets.erase(fd);
  return platform::close_socket(fd);
}

// Waits for what libcurl wants of `fd`. The reactor reports edges, and
// libcurl may leave bytes unread or find the socket writable already, so a
// socket that is ready now is handed back at once (on a later turn, so that
// other connections get theirs in between).
void AsyncHttpClient::Loop::arm(curl_socket_t fd, Watch& w) {
  const std::uint64_t generation = w.generation;
  auto handler = [weak = weak_from_this(), fd, generation](int flag) {
    return [weak, fd, generation, flag](const boost::system::error_code& ec) {
      auto l = weak.lock();
      if (!l) return;
      auto it = l->sockets.find(fd);
      if (it == l->sockets.end() || it->second->generation != generation) return;
      Watch& w = *it->second;
      (flag == CURL_CSELECT_IN ? w.reading : w.writing) = false;
      if (ec == net::error::operation_aborted) return;
      const int want = flag == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
      if ((w.wanted & want) == 0) return l->arm(fd, w);
      l->act(fd, ec ? CURL_CSELECT_ERR : flag);
    };
  };
  // Asio re-registers the socket for every wait, which makes the kernel look
  // at its readiness again: bytes libcurl left unread are not missed.
  auto watch = [&](int want, net::posix::descriptor_base::wait_type type, bool& pending, int flag) {
    if ((w.wanted & want) == 0 || pending) return;
    pending = true;
    w.desc.async_wait(type, handler(flag));
  };
  watch(CURL_POLL_IN, net::posix::descriptor_base::wait_read, w.reading, CURL_CSELECT_IN);
  watch(CURL_POLL_OUT, net::posix::descriptor_base::wait_write, w.writing, CURL_CSELECT_OUT);
}

void AsyncHttpClient::Loop::act(curl_socket_t fd, int flags) {
  int running = 0;
  acting = true;
  curl.multi_socket_action(multi, fd, flags, &running);
  acting = false;
  // libcurl tells only of changes: the socket it acted on waits again for
  // what it wanted, and every socket it changed for what it wants now.
  if (fd != CURL_SOCKET_TIMEOUT) dirty.push_back(fd);
  rearm();
  collect();
}

void AsyncHttpClient::Loop::collect() {
  int left = 0;
  while (CURLMsg* msg = curl.multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Job* job = nullptr;
    curl.easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
    if (job != nullptr) finish(job->id, outcome(*job, msg->data.result));
  }
}

std::function<void()> AsyncHttpClient::Loop::resumer(std::uint64_t id) {
  return [loop = weak_from_this(), id] {
    if (auto l = loop.lock()) l->wake(id);
  };
}

// Any thread: the held transfer `id` goes on, on the loop.
void AsyncHttpClient::Loop::wake(std::uint64_t id) {
  post([weak = weak_from_this(), id] {
    auto l = weak.lock();
    if (!l) return;
    auto it = l->active.find(id);
    if (it == l->active.end() || !it->second->held) return;
    it->second->held = false;
    l->acting = true;
    l->curl.easy_pause(it->second->easy, CURLPAUSE_CONT);
    l->acting = false;
    l->rearm();
    l->act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void AsyncHttpClient::Loop::begin(std::unique_ptr<Job> job) {
  if (stopping) return job->sink->on_done(Err(kCancelled));
  Spare handle;
  const bool fresh = spare.empty();
  if (!fresh) {
    handle = std::move(spare.back());
    spare.pop_back();
  } else {
    handle.easy = curl.easy_init();
  }
  if (handle.easy == nullptr) {
    job->sink->on_done(Err("HTTP client error: curl_easy_init failed"));
    return;
  }
  Job& j = *job;
  CURL* easy = handle.easy;
  j.easy = easy;
  bool has_agent = false;
  for (const auto& [name, value] : j.request.headers)
    has_agent = has_agent || equals_ignoring_ascii_case(name, "user-agent");
  if (handle.headers == nullptr || handle.source != j.request.headers) {
    curl.slist_free_all(handle.headers);
    handle.headers = nullptr;
    for (const auto& [name, value] : j.request.headers) {
      std::string line;
      line.reserve(name.size() + value.size() + 2);
      line.append(name).append(": ").append(value);
      handle.headers = curl.slist_append(handle.headers, line.c_str());
    }
    handle.headers = curl.slist_append(handle.headers, "Expect:");
    handle.source = j.request.headers;
  }
  j.header_list = handle.headers;
  j.header_source = std::move(handle.source);
  if (fresh) {
    // What every transfer of the loop shares stays set on a kept handle.
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl.easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    if (!ca_file.empty()) curl.easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Each handle has its own receive and upload buffers (16 and 64 KiB by
    // default), a thousand of them in a burst: replies and requests are
    // small, a large one just comes in more pieces.
    curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, 4096L);
    curl.easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
    curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Loop::open_cb);
    curl.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl.easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Loop::close_cb);
    curl.easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (connect_timeout_secs > 0)
      curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_secs));
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_prereq);
    if (curl.ssl_ctx_ctrl != nullptr) {
      // Not built in with another TLS library: nothing to set then.
      (void)curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
      (void)curl.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &curl);
    }
  } else {
    // Back to a plain GET before this transfer's method is set.
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl.easy_setopt(easy, CURLOPT_URL, j.request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_PRIVATE, &j);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, j.error);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, has_agent ? nullptr : kUserAgent);
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, j.header_list);
  const std::string& method = j.request.method;
  if (method == "GET") {
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || !j.request.body.empty()) {
      curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(j.request.body.size()));
      curl.easy_setopt(easy, CURLOPT_POSTFIELDS, j.request.body.data());
    }
  }
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &j);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &j);
  // Without the check a request could go out twice: no transfer without it.
  if (curl.easy_setopt(easy, CURLOPT_PREREQDATA, &j) != CURLE_OK) {
    curl.easy_cleanup(easy);
    curl.slist_free_all(j.header_list);
    j.sink->on_done(Err("HTTP client error: libcurl has no CURLOPT_PREREQFUNCTION"));
    return;
  }
  const std::uint64_t id = j.id;
  j.resume = resumer(id);
  if (j.head_timeout.count() > 0) {
    j.head_deadline = std::chrono::steady_clock::now() + j.head_timeout;
    if (!head_sweep->due() || *head_sweep->due() > j.head_deadline)
      head_sweep->expires_at(j.head_deadline);
  }
  active.emplace(id, std::move(job));
  adding = true;
  const CURLMcode added = curl.multi_add_handle(multi, easy);
  adding = false;
  if (added != CURLM_OK) return finish(id, Err("HTTP client error: curl_multi_add_handle failed"));
  // libcurl wants to start at once; from inside one of its callbacks that
  // waits for the next turn.
  if (kick_posted && !acting) {
    kick_posted = false;
    act(CURL_SOCKET_TIMEOUT, 0);
  } else if (kick_posted) {
    kick_posted = false;
    timer_cb(multi, 0, this);
  }
}

// Ends the transfers whose head is late and waits for the next deadline.
void AsyncHttpClient::Loop::sweep_heads() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> late;
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [id, job] : active) {
    if (job->head_done || job->head_timeout.count() == 0) continue;
    if (job->head_deadline <= now)
      late.emplace_back(id, job->head_timeout);
    else if (!next || job->head_deadline < *next)
      next = job->head_deadline;
  }
  if (next) head_sweep->expires_at(*next);
  for (const auto& [id, limit] : late)
    finish(id, Err("no response head within " +
                   std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s"));
}

Status AsyncHttpClient::Loop::outcome(Job& job, CURLcode rc) {
  if (job.refused) return Err(kNotSentAgain);
  if (job.fault) return Err(*job.fault);
  if (job.stopped) return Err(kCancelled);
  if (rc == CURLE_OPERATION_TIMEDOUT) return Err("operation timed out");
  if (rc != CURLE_OK)
    return Err(job.error[0] != '\0' ? std::string(job.error) : std::string(curl.easy_strerror(rc)));
  // libcurl takes a close inside the head for the head's end.
  if (!job.head_done) return Err("Connection closed inside the response head");
  return Ok();
}

// Takes the job off the loop, keeps its handle for the next transfer, and
// tells the sink last, so that it may start another transfer from there.
void AsyncHttpClient::Loop::finish(std::uint64_t id, Status result) {
  auto it = active.find(id);
  if (it == active.end()) return;
  std::unique_ptr<Job> job = std::move(it->second);
  active.erase(it);
  curl.multi_remove_handle(multi, job->easy);
  if (spare.size() < kSpareHandles) {
    // The job's buffers go with it: nothing of the handle points there.
    curl.easy_setopt(job->easy, CURLOPT_ERRORBUFFER, nullptr);
    curl.easy_setopt(job->easy, CURLOPT_PRIVATE, nullptr);
    spare.push_back(Spare{job->easy, job->header_list, std::move(job->header_source)});
  } else {
    curl.slist_free_all(job->header_list);
    curl.easy_cleanup(job->easy);
  }
  job->header_list = nullptr;
  job->easy = nullptr;
  keep_request(std::move(job->request));
  if (active.empty()) {
    // The burst is over: the handles past the few kept go.
    while (spare.size() > kIdleSpareHandles) {
      curl.slist_free_all(spare.back().headers);
      curl.easy_cleanup(spare.back().easy);
      spare.pop_back();
    }
  }
  try {
    job->sink->on_done(std::move(result));
  } catch (const std::exception& e) {
    log_error(std::string("[http] 处理上游响应时出错：") + e.what());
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
  if (timer) timer->clear();
  if (head_sweep) head_sweep->clear();
}

// A loop with an io_context and a thread of its own.
struct AsyncHttpClient::OwnLoop {
  net::io_context io{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::shared_ptr<Loop> loop;
  std::thread thread;
};

Result<std::unique_ptr<AsyncHttpClient>> AsyncHttpClient::start(AsyncHttpClientOptions options) {
  const Result<internal::CurlLibrary>& curl = internal::curl_library();
  if (!curl) return Err("HTTP client error: " + curl.error());
  std::unique_ptr<AsyncHttpClient> client(new AsyncHttpClient());
  client->connect_timeout_secs_ = options.connect_timeout_secs;
  client->idle_connections_ = options.idle_connections;
  client->proxy_ = proxy_from_environment().value_or("");
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      client->no_proxy_ = v;
      break;
    }
  }
  if (const char* ca = std::getenv("LUMENHOLD_CA_FILE"); ca != nullptr) client->ca_file_ = ca;
  for (std::size_t i = 0; i < std::max<std::size_t>(options.loops, 1); ++i) {
    auto own = std::make_unique<OwnLoop>();
    own->loop = client->make_loop(own->io);
    if (!own->loop) return Err("HTTP client error: curl_multi_init failed");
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
            log_error(std::string("[http] 上游循环异常：") + e.what());
          }
        }
      });
  } catch (const std::system_error& e) {
    return Err(std::string("HTTP client error: ") + e.what());
  }
  return client;
}

std::shared_ptr<AsyncHttpClient::Loop> AsyncHttpClient::make_loop(boost::asio::io_context& io) {
  // start() loaded libcurl before any loop is made.
  auto loop = std::make_shared<Loop>(*internal::curl_library(), io, connect_timeout_secs_,
                                     idle_connections_);
  if (!loop->init()) return nullptr;
  loop->proxy = proxy_;
  loop->no_proxy = no_proxy_;
  loop->ca_file = ca_file_;
  return loop;
}

Status AsyncHttpClient::attach(boost::asio::io_context& io) {
  std::lock_guard lock(attach_mutex_);
  if (detached_) return Err("HTTP client error: the attached loops were let go");
  const std::size_t n = attached_count_.load(std::memory_order_relaxed);
  if (n >= kMaxAttached) return Err("HTTP client error: too many attached loops");
  auto loop = make_loop(io);
  if (!loop) return Err("HTTP client error: curl_multi_init failed");
  attached_[n] = std::move(loop);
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
    if (!loop) loop = own_[next_.fetch_add(1, std::memory_order_relaxed) % own_.size()]->loop;
  }
  const std::uint64_t id = loop->next_id.fetch_add(1, std::memory_order_relaxed);
  const bool on_loop = here || loop->io.get_executor().running_in_this_thread();
  auto handle = std::make_shared<TransferHandle>(loop, id);
  auto job = std::make_unique<Job>();
  job->id = id;
  job->request = std::move(request);
  job->sink = sink;
  job->head_timeout = head_timeout;
  if (on_loop) {
    loop->begin(std::move(job));
  } else {
    auto shared = std::make_shared<std::unique_ptr<Job>>(std::move(job));
    if (!loop->post([l = loop.get(), shared]() mutable { l->begin(std::move(*shared)); }))
      sink->on_done(Err(kCancelled));
  }
  return handle;
}

}  // namespace lumenhold::foundation
