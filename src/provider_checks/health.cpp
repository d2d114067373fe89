/*
 * Checks profiles by sending at most one request for each with its own key and sorting the outcome
 * into a level and a message for the user. Targets are gathered first, then up to six workers draw
 * them from a shared counter, each probing with a client of its own and keeping its rows in a
 * private list. Once the workers have ended, the rows are put back in target order, counted by
 * level and logged as one summary. Bad input and failed sends become rows too, so one profile's
 * trouble does not end the run.
 */
#include "provider_checks/health.h"

#include "foundation/api_keys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/outside_hosts.h"

namespace lumenhold::provider_checks {

using foundation::Json;
using foundation::OrderedJson;

namespace {

constexpr std::uint64_t kHealthTimeoutSecs = 10;
constexpr std::size_t kMaxWorkers = 6;

// Only the first 16 bytes after leading blanks are lower-cased and compared, enough for both
// prefixes, the longer being 9 bytes. "  <!DOCTYPE html>" counts as a page.
bool looks_like_web_page(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && foundation::is_ascii_space(body[i])) ++i;
  const std::string head = foundation::ascii_lower(body.substr(i, 16));
  return head.starts_with("<!doctype") || head.starts_with("<html");
}

// Looks for a string at error.message, then at message, then at error itself, and uses the first
// one found. If that one is blank the result is empty and no further place is tried.
std::optional<std::string> error_text(std::string_view body) {
  auto doc = foundation::parse_json_quietly(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json* found = nullptr;
  if (auto e = doc->find("error"); e != doc->end() && e->is_object())
    if (auto m = e->find("message"); m != e->end() && m->is_string()) found = &*m;
  if (!found)
    if (auto m = doc->find("message"); m != doc->end() && m->is_string()) found = &*m;
  if (!found)
    if (auto e = doc->find("error"); e != doc->end() && e->is_string()) found = &*e;
  if (!found) return std::nullopt;
  const std::string text = foundation::trim(found->get<std::string>());
  if (text.empty()) return std::nullopt;
  return foundation::truncate_chars(text, 80);
}

// Gives one address, with no second candidate as in the model-list fetch. The suffix is compared
// in lower case but the URL keeps its own: "…/V1" gives "…/V1/models".
std::string probe_url(const std::string& cleaned) {
  const std::string lower = foundation::ascii_lower(cleaned);
  if (lower.ends_with("/models")) return cleaned;
  if (lower.ends_with("/v1")) return cleaned + "/models";
  return cleaned + "/v1/models";
}

}  // namespace

OrderedJson to_json(const ProfileHealthRow& row) {
  OrderedJson j;
  j["app"] = row.app;
  j["id"] = row.id;
  j["name"] = row.name;
  j["host"] = row.host;
  j["level"] = row.level;
  j["message"] = row.message;
  j["latencyMs"] = row.latency_ms ? OrderedJson(*row.latency_ms) : OrderedJson();
  return j;
}

OrderedJson to_json(const std::vector<ProfileHealthRow>& rows) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : rows) list.push_back(to_json(r));
  return list;
}

std::vector<HealthTarget> collect_health_targets(std::span<const profiles::ToolDescriptor> tools) {
  std::vector<HealthTarget> out;
  for (const profiles::ToolDescriptor* tool : profiles::in_store_order(tools)) {
    if (!tool->health_checked) continue;
    for (auto& p : tool->summaries())
      out.push_back({tool->key, std::move(p.id), std::move(p.name), std::move(p.base_url),
                     std::move(p.api_key)});
  }
  return out;
}

ProfileHealthRow probe_health_target(net::HttpClient& client, const HealthTarget& target) {
  // The level starts as "skipped", so the early returns before the request only have to set a
  // message.
  ProfileHealthRow row;
  row.app = target.app;
  row.id = target.id;
  row.name = target.name;
  if (foundation::trim(target.api_key).empty() || foundation::trim(target.base_url).empty()) {
    row.message = "未填写 API Key 或 Base URL，跳过检测";
    return row;
  }
  // A key encrypted on another machine is never sent.
  if (foundation::is_encrypted_key_text(foundation::trim(target.api_key))) {
    row.message = "API Key 无法读取（在另一台设备上加密），跳过检测";
    return row;
  }
  auto cleaned = foundation::validate_http_url(target.base_url);
  // A URL refused by the first check becomes a failed second result, so one test covers both and
  // `cleaned` is known to hold a value further down.
  auto url = cleaned ? foundation::parse_whatwg_url(probe_url(*cleaned))
                     : Result<foundation::WhatwgUrl>(Err(""));
  if (!url || !url->host || url->host->empty()) {
    row.message = "Base URL 格式非法";
    return row;
  }
  const std::string host = foundation::ascii_lower(*url->host);
  row.host = host + (url->port ? ":" + std::to_string(*url->port) : "");

  net::HttpRequest req;
  req.url = probe_url(*cleaned);
  req.carries_secret = true;
  req.headers.emplace_back("Accept", "application/json");
  const std::string anthropic = net::outside_host_name(net::OutsideHost::kNoBillingAnthropic);
  // The added dot keeps the match to whole labels: a subdomain of the name qualifies, a longer
  // name that merely ends in the same letters does not.
  if (!anthropic.empty() && (host == anthropic || host.ends_with("." + anthropic))) {
    req.headers.emplace_back("x-api-key", target.api_key);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    req.headers.emplace_back("Authorization", "Bearer " + target.api_key);
  }

  // The span runs until the send has returned, body included, and is reported only for a 2xx
  // answer.
  const auto started = std::chrono::steady_clock::now();
  auto sent = client.send(req);
  if (!sent) {
    const ErrorKind kind = sent.error_kind();
    // The text names kHealthTimeoutSecs, so the client handed in has to be built with that same
    // limit, as run_health_checks does.
    if (kind == ErrorKind::kTimedOut) {
      row.level = "dead";
      row.message = "请求超时（超过 " + std::to_string(kHealthTimeoutSecs) + " 秒无响应）";
    } else if (net::is_connect_failure(kind)) {
      row.level = "dead";
      row.message = "域名无法解析或连接失败（站点可能已下线）";
      if (!sent.failure().detail.empty()) row.message += "（" + sent.failure().detail + "）";
    } else if (kind == ErrorKind::kUnsorted) {
      row.level = "warn";
      row.message = "请求失败，无法判定站点状态";
    } else {
      // A certificate, TLS, a cut reply: said as what it is.
      row.level = "warn";
      row.message = net::describe_send_failure(sent.failure());
    }
    return row;
  }
  const long status = sent->status;
  if (status >= 200 && status <= 299) {
    row.level = "ok";
    row.message = "可用";
    row.latency_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
  } else if (status == 401 || status == 403) {
    // A refusal is blamed on the key only when the body does not look like HTML; a page suggests
    // that something in front of the interface answered.
    if (looks_like_web_page(sent->body)) {
      row.level = "warn";
      row.message = "站点返回网页而非接口，可能是 WAF 拦截，API Key 未必失效";
    } else {
      row.level = "bad";
      row.message = "鉴权失败 HTTP " + std::to_string(status);
      if (auto text = error_text(sent->body)) row.message += "：" + *text;
    }
  } else {
    // Other statuses, such as 404, 429 or 500, do not settle whether the key works, so they only
    // raise a warning.
    row.level = "warn";
    row.message = "HTTP " + std::to_string(status);
  }
  return row;
}

Result<std::vector<ProfileHealthRow>> run_health_checks(const std::vector<HealthTarget>& targets) {
  if (targets.empty()) return std::vector<ProfileHealthRow>{};
  auto client = net::build_http_client(kHealthTimeoutSecs);
  if (!client) return std::move(client).take_error();
  // A client belongs to the thread that built it, so each worker builds its
  // own with the same settings; this one only tells the builder's error.
  const std::size_t worker_count = std::min(kMaxWorkers, targets.size());
  // Each fetch_add hands an index to exactly one worker, and a worker stops once its index reaches
  // targets.size().
  std::atomic<std::size_t> next{0};
  // One list per worker lets rows be stored without a lock; the index beside each row remembers
  // its place.
  std::vector<std::vector<std::pair<std::size_t, ProfileHealthRow>>> found(worker_count);
  {
    // Leaving this block joins the jthreads, which must happen before `found` is read below.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < worker_count; ++w) {
      workers.emplace_back([&, w] {
        auto own = net::build_http_client(kHealthTimeoutSecs);
        for (std::size_t i = next.fetch_add(1); i < targets.size(); i = next.fetch_add(1)) {
          // When this worker's own client could not be built, the targets it draws still get
          // "warn" rows instead of vanishing from the result.
          if (own) {
            found[w].emplace_back(i, probe_health_target(*own, targets[i]));
          } else {
            ProfileHealthRow row{targets[i].app,  targets[i].id,
                                 targets[i].name, "",
                                 "warn",          "请求失败，无法判定站点状态",
                                 std::nullopt};
            found[w].emplace_back(i, std::move(row));
          }
        }
      });
    }
  }
  // Workers finish in no fixed order; placing rows by index restores the order of `targets`.
  std::vector<std::optional<ProfileHealthRow>> slots(targets.size());
  for (auto& list : found)
    for (auto& [i, row] : list) slots[i] = std::move(row);
  std::vector<ProfileHealthRow> rows;
  std::size_t ok = 0, bad = 0, dead = 0, warn = 0, skipped = 0;
  for (auto& slot : slots) {
    if (!slot) continue;
    // A reference into the slot, so the counting has to come before the row is moved out.
    const std::string& level = slot->level;
    // Each comparison adds 1 when true and 0 when false.
    ok += level == "ok";
    bad += level == "bad";
    dead += level == "dead";
    warn += level == "warn";
    skipped += level == "skipped";
    rows.push_back(std::move(*slot));
  }
  foundation::log_info("[health] 配置体检完成：共 " + std::to_string(rows.size()) + " 项，可用 " +
                       std::to_string(ok) + "，鉴权失败 " + std::to_string(bad) + "，不可达 " +
                       std::to_string(dead) + "，存疑 " + std::to_string(warn) + "，跳过 " +
                       std::to_string(skipped));
  return rows;
}

}  // namespace lumenhold::provider_checks
