// What the page sees of a proxy: its status, the health of every upstream
// with its breaker record, and the breaker reset. Read-only towards the
// primary and the pool; never fail. Main thread (any thread is safe).
#pragma once

#include <string>
#include <string_view>

#include "claude_proxy/upstream_state.h"
#include "foundation/json.h"

namespace lumenhold::claude_proxy {

class ProxyServer;

// {"running","port","upstreamBaseUrl"} of `proxy`, in that order.
foundation::OrderedJson get_claude_proxy_status(const ProxyServer& proxy);

// {"failoverCount","failoverPool","health","port","running","upstream"} of
// `proxy`; the upstream summaries mask their keys, the health rows carry none.
foundation::Json claude_proxy_health(const ProxyServer& proxy);

// Clears every breaker record of `proxy` and its failover counter.
void claude_proxy_reset_breaker(ProxyServer& proxy);

// "" for an empty key, "****" up to 10 characters, else the first 6, "****"
// and the last 4.
std::string mask_api_key(std::string_view key);

// A base URL (or an error text that quotes one) as every answer shows it:
// its user name and password and its query masked as the log masks them
// ("http://***@host/v1?[query-redacted]").
std::string shown_text(std::string_view text);

// The row of `target` from the breakers of `proxy`.
foundation::Json upstream_health_row(const ProxyServer& proxy, const ProxyTarget& target,
                                     std::string_view role);
// The same row from the records of `table` (no key in it).
foundation::Json breaker_health_row(const BreakerTable& table, const ProxyTarget& target,
                                    std::string_view role);

}  // namespace lumenhold::claude_proxy
