// Circuit breakers of the proxy's upstreams, one record per breaker key in
// the map of upstream_state.h. Times are whole Unix seconds of the injectable
// clock (foundation::now_millis). Each call takes the breaker lock for one
// record only. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "claude_proxy/upstream_state.h"

namespace lumenhold::claude_proxy {

// A breaker stays open (or half-open between trials) this long.
inline constexpr std::uint64_t kBreakerOpenSeconds = 60;
// Retryable failures in a row that open a closed breaker.
inline constexpr std::uint32_t kBreakerFailureThreshold = 3;

// 40 lower-case hex digits: SHA-1 of the base URL without trailing "/", a
// line feed and the API key. Two targets with the same URL and key share one.
std::string breaker_key(const ProxyTarget& target);

// Current time in whole Unix seconds.
std::uint64_t breaker_now();

// Whether a request may try the upstream of `key` now; an open breaker past
// its time turns half-open and admits this request as its trial.
bool admit_upstream(const std::string& key, std::uint64_t now);

void record_upstream_success(const std::string& key);
// A retryable failure: counts, and opens the breaker at the threshold or
// after a failed trial.
void record_upstream_failure(const std::string& key, std::string_view message);
// The upstream answered with a client error: counts, never opens; a
// half-open breaker closes.
void record_upstream_rejection(const std::string& key, std::string_view message);

}  // namespace lumenhold::claude_proxy
