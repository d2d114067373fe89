/*
 * Builds the JSON reports on a proxy's upstreams and masks what they show. Each health row joins a
 * target with its record in a breaker table passed in by the caller, so the proxy and the desktop
 * gateway share one row format. Keys are masked by characters rather than bytes, and URLs and
 * error texts go through the log's masking.
 */
#include "claude_proxy/health.h"

#include <vector>

#include "claude_proxy/breaker.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/log.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

namespace {

// Byte offsets of the UTF-8 scalar values of `s`.
std::vector<std::size_t> scalar_starts(std::string_view s) {
  std::vector<std::size_t> out;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). The bytes 61 C3 A9 give
  // offsets 0 and 1, so cutting at an offset never splits a valid character.
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
  // A missing value becomes null, so the key stays in the row.
  return v ? Json(*v) : Json(nullptr);
}

Json upstream_info_json(const ProxyTarget& t) {
  return Json{{"baseUrl", shown_text(t.base_url)},
              {"model", t.model},
              {"apiKey", mask_api_key(t.api_key)},
              {"apiFormat", upstream_mode_text(t.mode)}};
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  const auto starts = scalar_starts(key);
  if (starts.empty()) return "";
  // Eleven characters is the shortest key shown in part: "abcdefghijk" becomes "abcdef****hijk".
  // This check also keeps the offset lookups below in range.
  if (starts.size() <= 10) return "****";
  return std::string(key.substr(0, starts[6])) + "****" +
         std::string(key.substr(starts[starts.size() - 4]));
}

// Declared in desktop_gateway.h: below 24 characters the head would give away
// most of the key.
std::string mask_gateway_api_key(std::string_view key) {
  const auto starts = scalar_starts(key);
  if (starts.size() < 24) {
    if (starts.size() <= 10) return starts.empty() ? "" : "****";
    // A key of 11 to 23 characters shows only its tail: "abcdefghijkl" becomes "****ijkl".
    return "****" + std::string(key.substr(starts[starts.size() - 4]));
  }
  return mask_api_key(key);
}

std::string shown_text(std::string_view text) { return foundation::mask_log_message(text); }

foundation::OrderedJson get_claude_proxy_status(const ProxyServer& proxy) {
  // The ordered type keeps the keys as inserted, so the order of these assignments is the order in
  // the answer.
  foundation::OrderedJson out = foundation::OrderedJson::object();
  out["running"] = proxy.running();
  out["port"] = proxy.port();
  const auto primary = proxy.upstreams().current_upstream();
  out["upstreamBaseUrl"] = primary ? shown_text(primary->base_url) : std::string();
  return out;
}

Json upstream_health_row(const ProxyServer& proxy, const ProxyTarget& t, std::string_view role) {
  return breaker_health_row(proxy.upstreams().breakers(), t, role);
}

Json breaker_health_row(const BreakerTable& table, const ProxyTarget& t, std::string_view role) {
  // A target without a record gets a default entry, so an upstream that has no history still has a
  // row.
  const BreakerEntry e = table.entry(breaker_key(t)).value_or(BreakerEntry{});
  return Json{{"role", role},
              {"baseUrl", shown_text(t.base_url)},
              {"model", t.model},
              {"apiFormat", upstream_mode_text(t.mode)},
              {"state", breaker_state_text(e.state)},
              {"consecutiveFailures", e.consecutive_failures},
              {"totalRequests", e.total_requests},
              {"totalFailures", e.total_failures},
              {"lastError", e.last_error ? Json(shown_text(*e.last_error)) : Json(nullptr)},
              {"lastErrorTs", optional_json(e.last_error_ts)},
              {"lastSuccessTs", optional_json(e.last_success_ts)}};
}

Json claude_proxy_health(const ProxyServer& proxy) {
  const UpstreamState& upstreams = proxy.upstreams();
  const auto primary = upstreams.current_upstream();
  // Read once and used for both lists, so the failover rows and failoverPool name the same members
  // in the same order.
  const auto pool = upstreams.failover_targets();
  Json health = Json::array();
  // Without a primary, `health` holds failover rows only and `upstream` is null.
  if (primary) health.push_back(upstream_health_row(proxy, *primary, "primary"));
  for (const auto& member : pool) health.push_back(upstream_health_row(proxy, member, "failover"));
  Json failover_pool = Json::array();
  for (const auto& member : pool) failover_pool.push_back(upstream_info_json(member));
  Json out = Json::object();
  out["running"] = proxy.running();
  out["port"] = proxy.port();
  out["upstream"] = primary ? upstream_info_json(*primary) : Json(nullptr);
  out["failoverPool"] = std::move(failover_pool);
  out["health"] = std::move(health);
  out["failoverCount"] = upstreams.breakers().failovers();
  return out;
}

void claude_proxy_reset_breaker(ProxyServer& proxy) {
  // Acts on the proxy's own table; the desktop gateway's breakers have their own reset.
  proxy.upstreams().reset_breakers();
  foundation::log_info("[claude-proxy] 熔断器与健康统计已手动重置");
}

}  // namespace lumenhold::claude_proxy
