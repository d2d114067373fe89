/*
 * Runs two blocking checks over HTTP: one asks a provider for its model ids, the other times
 * several endpoints side by side. A model-list call turns the base URL into candidate addresses,
 * sends the key to them in turn and stops at the first answer that yields ids or at an error that
 * settles the matter. The speed test gives each valid URL its own client and thread, and puts each
 * outcome at the index its URL came from. Both read answers through one response sink, whose
 * recorded status tells whether a head ever arrived.
 */
#include "provider_checks/endpoint_checks.h"

#include "foundation/api_keys.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/http_client.h"

namespace lumenhold::provider_checks {

using foundation::Json;
using foundation::OrderedJson;
using net::HttpClient;
using net::HttpRequest;

namespace {

constexpr const char* kModelFetchAgent = "Lumenhold model fetch";
constexpr const char* kSpeedTestAgent = "Lumenhold endpoint speed test";
// A router's list of a few hundred models, each with its description and
// prices, passes 1 MiB.
constexpr std::size_t kModelListLimit = 4 * 1024 * 1024;

// Keeps the head, and the body unless told to stop at the head.
class CaptureSink final : public net::ResponseSink {
 public:
  explicit CaptureSink(bool head_only) : head_only_(head_only) {}
  // Status and arrival time are stored before the return value can end the transfer, so they can
  // be read even when the send is stopped here.
  bool on_head(const net::HttpResponseHead& head) override {
    status_ = head.status;
    head_at_ = std::chrono::steady_clock::now();
    return !head_only_;
  }
  bool on_body(std::string_view chunk) override {
    body_.append(chunk);
    return true;
  }
  // Empty until a head has arrived, which tells an unanswered request from one that broke off
  // later.
  std::optional<long> status() const { return status_; }
  std::chrono::steady_clock::time_point head_at() const { return head_at_; }
  const std::string& body() const { return body_; }

 private:
  bool head_only_;
  std::optional<long> status_;
  std::chrono::steady_clock::time_point head_at_{};
  std::string body_;
};

// Gives a single candidate: "…/v1beta" becomes "…/v1beta/models", and a bare host gets
// "/v1beta/models".
std::vector<std::string> google_models_urls(const std::string& cleaned) {
  if (cleaned.ends_with("/models")) return {cleaned};
  if (cleaned.ends_with("/v1beta")) return {cleaned + "/models"};
  return {cleaned + "/v1beta/models"};
}

// Latency and status come from the second request alone; the first one's answer only decides
// whether to go on.
EndpointTestResult probe_endpoint(HttpClient& client, const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", kSpeedTestAgent}};
  EndpointTestResult r;
  r.url = url;
  const auto failed = [&r](const Error& failure) {
    r.error = net::describe_send_failure(failure);
    return r;
  };
  {
    // The warm-up opens the connection the measure then reuses. A host that
    // never answered it is told at once: it costs its time-out once.
    CaptureSink warm_up(/*head_only=*/true);
    auto sent = client.send(req, warm_up);
    // All three must hold to give up: the send failed, no head came, and the failure is the
    // host's. After any other warm-up trouble the timed request still runs and decides.
    if (!sent && !warm_up.status() && net::is_host_failure(sent.error_kind()))
      return failed(sent.failure());
  }
  CaptureSink timed(/*head_only=*/true);
  // The clock starts right before the send and is read again in on_head, so a long body adds
  // nothing to the latency.
  const auto started = std::chrono::steady_clock::now();
  auto sent = client.send(req, timed);
  // The recorded status is tested, not `sent`, because a sink that stops at the head may make the
  // send itself come back as a failure. Any HTTP status counts as an answer, a 404 or 500
  // included.
  if (timed.status()) {
    r.latency = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(timed.head_at() - started).count());
    r.status = *timed.status();
    return r;
  }
  // A send that succeeded without delivering a head has no failure to pass on, so one is made
  // here.
  return failed(sent ? Err(ErrorKind::kCutReply, "no response") : sent.failure());
}

OrderedJson optional_json(const auto& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace

std::uint64_t endpoint_timeout_secs(std::optional<std::uint64_t> timeout_secs) {
  if (!timeout_secs) return 8;
  // For example 1 becomes 2, 15 stays 15 and 90 becomes 30.
  return std::clamp<std::uint64_t>(*timeout_secs, 2, 30);
}

OrderedJson to_json(const ModelEntry& m) { return OrderedJson{{"id", m.id}}; }

OrderedJson to_json(const std::vector<ModelEntry>& models) {
  OrderedJson list = OrderedJson::array();
  for (const auto& m : models) list.push_back(to_json(m));
  return list;
}

Result<std::vector<std::string>> models_endpoint_urls(const std::string& base_url) {
  auto cleaned = foundation::validate_http_url(base_url);
  if (!cleaned) return std::move(cleaned).take_error();
  const std::string& u = *cleaned;
  // The order is the order of asking: "…/api" yields "…/api/v1/models" first and "…/api/models"
  // second, while "…/v1" yields one address.
  if (u.ends_with("/models")) return std::vector<std::string>{u};
  if (u.ends_with("/v1")) return std::vector<std::string>{u + "/models"};
  return std::vector<std::string>{u + "/v1/models", u + "/models"};
}

// Items of an unknown shape are skipped one by one, so an odd entry does not cost the rest. A
// document that is no object, or has neither array, gives an empty list and not an error.
std::vector<std::string> parse_model_list(const Json& doc) {
  std::vector<std::string> ids;
  if (!doc.is_object()) return ids;
  const Json* items = nullptr;
  // "data" wins as soon as it is an array, even an empty one; "models" is looked at only when
  // "data" is missing or of another type.
  if (auto it = doc.find("data"); it != doc.end() && it->is_array())
    items = &*it;
  else if (auto m = doc.find("models"); m != doc.end() && m->is_array())
    items = &*m;
  if (items == nullptr) return ids;
  std::set<std::string> seen;
  for (const auto& item : *items) {
    std::string id;
    if (item.is_string()) {
      id = item.get<std::string>();
    } else if (item.is_object()) {
      if (auto i = item.find("id"); i != item.end() && i->is_string())
        id = i->get<std::string>();
      else if (auto n = item.find("name"); n != item.end() && n->is_string())
        id = n->get<std::string>();
      else
        continue;
    } else {
      continue;
    }
    id = foundation::trim(id);
    // Trimming comes first so that " a" and "a" count as one id. The set keeps a copy, which
    // leaves `id` free to be moved into the result.
    if (id.empty() || !seen.insert(id).second) continue;
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::vector<ModelEntry>> fetch_model_list(const std::string& base_url,
                                                 const std::string& api_key,
                                                 std::uint64_t timeout_secs, ModelListShape shape) {
  const std::string key = foundation::trim(api_key);
  if (key.empty()) return Err("API Key 不能为空");
  // A key encrypted on another machine is never sent.
  if (foundation::is_encrypted_key_text(key))
    return Err("API Key 无法读取（在另一台设备上加密），请重新填写");
  auto client = net::build_http_client(timeout_secs);
  if (!client) return std::move(client).take_error();

  std::vector<std::string> candidates;
  net::HttpHeaders headers = {{"User-Agent", kModelFetchAgent}, {"Accept", "application/json"}};
  const bool google = shape == ModelListShape::kGoogleModels;
  if (google) {
    auto cleaned = foundation::validate_http_url(base_url);
    if (!cleaned) return std::move(cleaned).take_error();
    candidates = google_models_urls(*cleaned);
    headers.emplace_back("x-goog-api-key", key);
  } else {
    auto urls = models_endpoint_urls(base_url);
    if (!urls) return std::move(urls).take_error();
    candidates = std::move(urls).value();
    if (shape == ModelListShape::kAnthropic) {
      headers.emplace_back("x-api-key", key);
      headers.emplace_back("anthropic-version", "2023-06-01");
    }
    // Added for kAnthropic as well as kBearer, so an Anthropic-shaped request carries the key in
    // both headers.
    headers.emplace_back("Authorization", "Bearer " + key);
  }

  // Each path that tries the next candidate or breaks out sets this first, and the candidate list
  // is never empty, so the final error has a text.
  std::string last_error;
  for (const auto& url : candidates) {
    // As the log would show it: a password or query in the address stays out.
    const std::string shown = foundation::mask_log_message(url);
    HttpRequest req;
    req.url = url;
    req.headers = headers;
    req.carries_secret = true;
    req.body_limit = kModelListLimit;
    CaptureSink sink(/*head_only=*/false);
    auto sent = client->send(req, sink);
    if (!sent) {
      // A failure once the head is in is the body's read failing.
      // As the log would show it, as the address is: a failure of no kind keeps its words.
      const std::string said =
          foundation::mask_log_message(net::describe_send_failure(sent.failure()));
      // The address did answer, so the search ends here instead of moving on to the next
      // candidate.
      if (sink.status()) return Err(said);
      last_error = shown + " 请求失败：" + said;
      // Another address of the same host would cost the same time-out again.
      if (net::is_host_failure(sent.error_kind())) break;
      continue;
    }
    if (sent->status < 200 || sent->status > 299) {
      last_error = shown + " 返回 HTTP " + std::to_string(sent->status);
      // A refused key is refused, whatever another address would answer.
      if (sent->status == 401 || sent->status == 403) return Err(last_error);
      continue;
    }
    auto doc = foundation::parse_json(sink.body());
    // A 2xx body that is not JSON ends the search, whereas valid JSON without ids lets the next
    // candidate try.
    if (!doc) return Err("模型列表 JSON 解析失败: " + doc.error());
    auto ids = parse_model_list(*doc);
    if (google) ids = foundation::strip_models_prefix(std::move(ids));
    if (ids.empty()) {
      last_error = shown + " 没有返回可识别的模型 ID";
      continue;
    }
    std::vector<ModelEntry> out;
    out.reserve(ids.size());
    for (auto& id : ids) out.push_back({std::move(id)});
    return out;
  }
  return Err(last_error);
}

OrderedJson to_json(const EndpointTestResult& r) {
  OrderedJson j;
  j["url"] = r.url;
  j["latency"] = optional_json(r.latency);
  j["status"] = optional_json(r.status);
  j["error"] = optional_json(r.error);
  return j;
}

OrderedJson to_json(const std::vector<EndpointTestResult>& results) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : results) list.push_back(to_json(r));
  return list;
}

Result<std::vector<EndpointTestResult>> run_endpoint_speed_test(
    const std::vector<std::string>& urls, std::uint64_t timeout_secs) {
  // Sized before any thread starts: each thread assigns only its own element and the vector never
  // grows, so no lock is needed.
  std::vector<EndpointTestResult> slots(urls.size());
  if (urls.empty()) return slots;

  // One client per probe: a client serves one transfer at a time, and a
  // probe's two requests share its connection.
  struct Probe {
    std::size_t slot;
    std::string url;
    HttpClient client;
  };
  // Filled completely before the first thread starts, because the threads use its elements in
  // place and growth would move them.
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    auto cleaned = foundation::validate_http_url(urls[i]);
    if (!cleaned) {
      slots[i] = {urls[i], std::nullopt, std::nullopt, cleaned.error()};
      continue;
    }
    auto client = net::build_http_client(timeout_secs);
    if (!client) return std::move(client).take_error();
    probes.push_back({i, std::move(cleaned).value(), std::move(client).value()});
  }

  std::vector<std::thread> threads;
  // char and not bool: std::vector<bool> packs flags into shared bytes, and threads writing
  // neighbouring flags would race.
  std::vector<char> failed(probes.size(), 0);
  threads.reserve(probes.size());
  try {
    for (std::size_t k = 0; k < probes.size(); ++k) {
      threads.emplace_back([&, k] {
        // An exception leaving the thread's function would call std::terminate, so it is turned
        // into a flag.
        try {
          slots[probes[k].slot] = probe_endpoint(probes[k].client, probes[k].url);
        } catch (...) {
          failed[k] = 1;
        }
      });
    }
  } catch (const std::system_error& e) {
    // Threads already running use this function's locals, and destroying a joinable std::thread
    // ends the process, so they are joined before the error is returned.
    for (auto& t : threads) t.join();
    return Err(std::string("接口测速失败: ") + e.what());
  }
  // Flags and slots are read only after the joins, which make the threads' writes visible here.
  for (auto& t : threads) t.join();
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return Err("测速线程异常退出");
  return slots;
}

}  // namespace lumenhold::provider_checks
