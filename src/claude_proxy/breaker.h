// The rules of the circuit breakers of a BreakerTable (upstream_state.h), one
// record per breaker key: BreakerTable::admit, record_success,
// record_failure and record_rejection. Times are whole Unix seconds of the
// injectable clock (foundation::now_millis). Each call takes the table's lock
// for one record only. Any thread.
#pragma once

#include <array>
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

// The same key held in place, for the candidates of every request.
struct BreakerKey {
  std::array<char, 40> hex{};
  std::string_view view() const { return {hex.data(), hex.size()}; }
  operator std::string_view() const { return view(); }
  bool operator==(const BreakerKey&) const = default;
};
BreakerKey breaker_key_of(const ProxyTarget& target);

// Current time in whole Unix seconds.
std::uint64_t breaker_now();

// BreakerTable::admit: whether a request may try the upstream of `key` now;
// an open breaker past its time turns half-open and admits this request as
// its trial. record_success closes it. record_failure (a retryable failure)
// counts, and opens the breaker at the threshold or after a failed trial.
// record_rejection (the upstream answered with a client error) counts, never
// opens; a half-open breaker closes.

}  // namespace lumenhold::claude_proxy
