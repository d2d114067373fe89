#include "foundation/async_http_client.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "foundation/ascii.h"
#include "foundation/log.h"

namespace lumenhold::foundation {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Lumenhold/1.0";
constexpr const char* kCancelled = "请求已取消";
// The longest a loop sleeps with nothing due; a wake-up ends it early.
constexpr int kMaxWaitMs = 1000;
constexpr std::size_t kSpareHandles = 64;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer, owned by its loop.
struct Job {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  std::string proxy;
  std::shared_ptr<AsyncResponseSink> sink;
  std::chrono::milliseconds head_timeout{0};
  Clock::time_point deadline{};
  HttpResponseHead head;
  bool head_done = false;
  bool stopped = false;  // by the sink
  bool held = false;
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

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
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

struct AsyncHttpClient::Loop : std::enable_shared_from_this<Loop> {
  CURLM* multi = nullptr;
  std::uint64_t connect_timeout_secs = 0;
  std::thread thread;

  std::mutex mutex;
  std::vector<std::unique_ptr<Job>> added;
  std::vector<std::uint64_t> cancelled;
  std::vector<std::uint64_t> resumed;
  bool stopping = false;
  std::atomic<std::uint64_t> next_id{1};

  // Loop thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Job>> active;
  std::vector<CURL*> spare;

  ~Loop() {
    for (CURL* e : spare) curl_easy_cleanup(e);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Any thread. False once the loop stops.
  bool command(const std::function<void()>& queue) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      queue();
    }
    curl_multi_wakeup(multi);
    return true;
  }

  void run();
  void begin(std::unique_ptr<Job> job);
  Status outcome(Job& job, CURLcode rc);
  void finish(std::uint64_t id, Status result);
  void shut_down();
};

void TransferHandle::cancel() {
  if (auto loop = loop_.lock()) loop->command([&] { loop->cancelled.push_back(id_); });
}

void AsyncHttpClient::Loop::begin(std::unique_ptr<Job> job) {
  CURL* easy = nullptr;
  if (!spare.empty()) {
    easy = spare.back();
    spare.pop_back();
  } else {
    easy = curl_easy_init();
  }
  if (easy == nullptr) {
    job->sink->on_done(Err("HTTP client error: curl_easy_init failed"));
    return;
  }
  Job& j = *job;
  j.easy = easy;
  bool has_agent = false;
  for (const auto& [name, value] : j.request.headers) {
    has_agent = has_agent || ascii_lower(name) == "user-agent";
    j.header_list = curl_slist_append(j.header_list, (name + ": " + value).c_str());
  }
  j.header_list = curl_slist_append(j.header_list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, j.request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &j);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, j.error);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, j.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!has_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, j.header_list);
  if (connect_timeout_secs > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_secs));
  const std::string& method = j.request.method;
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || !j.request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(j.request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, j.request.body.data());
    }
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &j);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &j);
  if (j.head_timeout.count() > 0) j.deadline = Clock::now() + j.head_timeout;
  j.resume = [loop = weak_from_this(), id = j.id] {
    if (auto l = loop.lock()) l->command([&] { l->resumed.push_back(id); });
  };
  const std::uint64_t id = j.id;
  active.emplace(id, std::move(job));
  if (curl_multi_add_handle(multi, easy) != CURLM_OK)
    finish(id, Err("HTTP client error: curl_multi_add_handle failed"));
}

Status AsyncHttpClient::Loop::outcome(Job& job, CURLcode rc) {
  if (job.stopped) return Err(kCancelled);
  if (rc == CURLE_OPERATION_TIMEDOUT) return Err("operation timed out");
  if (rc != CURLE_OK)
    return Err(job.error[0] != '\0' ? std::string(job.error) : std::string(curl_easy_strerror(rc)));
  if (!job.head_done) {
    long status = 0;
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
    job.head.status = status;
    if (!job.head_complete()) return Err(kCancelled);
  }
  return Ok();
}

// Takes the job off the loop, keeps its handle for the next transfer, and
// tells the sink last, so that it may start another transfer from there.
void AsyncHttpClient::Loop::finish(std::uint64_t id, Status result) {
  auto it = active.find(id);
  if (it == active.end()) return;
  std::unique_ptr<Job> job = std::move(it->second);
  active.erase(it);
  curl_multi_remove_handle(multi, job->easy);
  curl_slist_free_all(job->header_list);
  job->header_list = nullptr;
  curl_easy_reset(job->easy);
  if (spare.size() < kSpareHandles)
    spare.push_back(job->easy);
  else
    curl_easy_cleanup(job->easy);
  try {
    job->sink->on_done(std::move(result));
  } catch (const std::exception& e) {
    log_error(std::string("[http] 处理上游响应时出错：") + e.what());
  }
}

void AsyncHttpClient::Loop::run() {
  for (;;) {
    std::vector<std::unique_ptr<Job>> add;
    std::vector<std::uint64_t> cancel;
    std::vector<std::uint64_t> resume;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      add.swap(added);
      cancel.swap(cancelled);
      resume.swap(resumed);
    }
    for (auto& job : add) begin(std::move(job));
    for (std::uint64_t id : cancel) finish(id, Err(kCancelled));
    for (std::uint64_t id : resume) {
      auto it = active.find(id);
      if (it == active.end() || !it->second->held) continue;
      it->second->held = false;
      curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Job* job = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
      if (job != nullptr) finish(job->id, outcome(*job, msg->data.result));
    }

    const auto now = Clock::now();
    long wait_ms = kMaxWaitMs;
    std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> late;
    for (const auto& [id, job] : active) {
      if (job->head_done || job->head_timeout.count() == 0) continue;
      if (now >= job->deadline) {
        late.emplace_back(id, job->head_timeout);
        continue;
      }
      const auto due =
          std::chrono::ceil<std::chrono::milliseconds>(job->deadline - now).count() + 1;
      wait_ms = std::min<long>(wait_ms, static_cast<long>(due));
    }
    for (const auto& [id, limit] : late)
      finish(id,
             Err("no response head within " +
                 std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s"));
    long curl_wait = -1;
    curl_multi_timeout(multi, &curl_wait);
    if (curl_wait >= 0) wait_ms = std::min(wait_ms, curl_wait);
    if (!late.empty()) wait_ms = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  shut_down();
}

void AsyncHttpClient::Loop::shut_down() {
  std::vector<std::unique_ptr<Job>> pending;
  {
    std::lock_guard lock(mutex);
    pending.swap(added);
  }
  for (auto& job : pending) job->sink->on_done(Err(kCancelled));
  std::vector<std::uint64_t> ids;
  for (const auto& [id, job] : active) ids.push_back(id);
  for (std::uint64_t id : ids) finish(id, Err(kCancelled));
}

Result<std::unique_ptr<AsyncHttpClient>> AsyncHttpClient::start(AsyncHttpClientOptions options) {
  global_init();
  std::vector<std::shared_ptr<Loop>> loops;
  for (std::size_t i = 0; i < std::max<std::size_t>(options.loops, 1); ++i) {
    auto loop = std::make_shared<Loop>();
    loop->multi = curl_multi_init();
    if (loop->multi == nullptr) return Err("HTTP client error: curl_multi_init failed");
    loop->connect_timeout_secs = options.connect_timeout_secs;
    curl_multi_setopt(loop->multi, CURLMOPT_MAXCONNECTS,
                      static_cast<long>(options.idle_connections));
    loops.push_back(std::move(loop));
  }
  std::unique_ptr<AsyncHttpClient> client(new AsyncHttpClient(std::move(loops)));
  try {
    for (auto& loop : client->loops_) loop->thread = std::thread([l = loop.get()] { l->run(); });
  } catch (const std::system_error& e) {
    return Err(std::string("HTTP client error: ") + e.what());
  }
  return client;
}

AsyncHttpClient::AsyncHttpClient(std::vector<std::shared_ptr<Loop>> loops)
    : loops_(std::move(loops)) {}

AsyncHttpClient::~AsyncHttpClient() {
  for (auto& loop : loops_) {
    {
      std::lock_guard lock(loop->mutex);
      loop->stopping = true;
    }
    curl_multi_wakeup(loop->multi);
  }
  for (auto& loop : loops_)
    if (loop->thread.joinable()) loop->thread.join();
}

std::shared_ptr<AsyncTransfer> AsyncHttpClient::send(HttpRequest request,
                                                     std::chrono::milliseconds head_timeout,
                                                     std::shared_ptr<AsyncResponseSink> sink) {
  const std::shared_ptr<Loop>& loop = loops_[next_.fetch_add(1) % loops_.size()];
  auto job = std::make_unique<Job>();
  job->id = loop->next_id.fetch_add(1);
  job->request = std::move(request);
  // An empty proxy text tells libcurl to connect directly.
  job->proxy = proxy_from_environment().value_or("");
  job->sink = sink;
  job->head_timeout = head_timeout;
  const std::uint64_t id = job->id;
  if (!loop->command([&] { loop->added.push_back(std::move(job)); }))
    sink->on_done(Err(kCancelled));
  return std::make_shared<TransferHandle>(loop, id);
}

}  // namespace lumenhold::foundation
