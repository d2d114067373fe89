/*
 * Keeps a circuit breaker per upstream, so that one that keeps failing is left alone for a while.
 * A target's URL and API key are hashed into the key of its record; a request asks for admission
 * under that key and its outcome is then recorded under the same key. Outcomes move the record
 * between closed, open and half-open, each change being made inside one with_entry call.
 */
#include "claude_proxy/breaker.h"

#include <array>

#include <openssl/sha.h>

#include "foundation/clock.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

constexpr std::size_t kLastErrorChars = 200;

// If the clock was set back the result is 0 instead of a huge unsigned difference, which would end
// the open period at once.
std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

void note_error(BreakerEntry& e, std::string_view message, std::uint64_t now) {
  e.total_requests += 1;
  e.total_failures += 1;
  e.last_error = foundation::truncate_chars(message, kLastErrorChars);
  e.last_error_ts = now;
}

}  // namespace

std::string breaker_key(const ProxyTarget& target) {
  return std::string(breaker_key_of(target).view());
}

BreakerKey breaker_key_of(const ProxyTarget& target) {
  std::string_view base = target.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string_view api_key = target.api_key;
  // Every request asks for the keys of the same few upstreams: the last ones
  // are kept per thread rather than hashed again.
  struct Known {
    std::string text;
    BreakerKey key;
    bool set = false;
  };
  thread_local std::array<Known, 8> known;
  thread_local std::size_t next_slot = 0;
  for (const Known& k : known) {
    // Compares piece by piece, so a hit needs no joined string. The size test comes first: it
    // keeps the index of the line feed in range and leaves no room for extra text between the
    // parts.
    const std::string_view t = k.text;
    if (k.set && t.size() == base.size() + 1 + api_key.size() && t.starts_with(base) &&
        t[base.size()] == '\n' && t.ends_with(api_key))
      return k.key;
  }
  std::string text;
  text.reserve(base.size() + 1 + api_key.size());
  text.append(base).append("\n").append(api_key);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  static_assert(sizeof(BreakerKey::hex) == 2 * SHA_DIGEST_LENGTH);
  BreakerKey out;
  for (std::size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    // Each byte gives two digits, high half first: 0xA7 becomes "a7". Twenty bytes fill the 40
    // characters, with no terminating zero.
    out.hex[2 * i] = kHex[digest[i] >> 4];
    out.hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  // Slots are reused in turn, so a ninth distinct target on a thread replaces the oldest entry;
  // that one is simply hashed again when next needed.
  Known& slot = known[next_slot++ % known.size()];
  slot.text = std::move(text);
  slot.key = out;
  slot.set = true;
  return out;
}

std::uint64_t breaker_now() { return foundation::now_millis() / 1000; }

bool BreakerTable::admit(std::string_view key, std::uint64_t now) {
  bool admitted = true;
  with_entry(key, [&](BreakerEntry& e) {
    if (e.state == BreakerState::kClosed) return;
    if (elapsed_since(now, e.opened_at) >= kBreakerOpenSeconds) {
      e.state = BreakerState::kHalfOpen;
      // Restarting the time limits trials to one per period. Opened at 1000, a breaker refuses at
      // 1059, admits a trial at 1060 and refuses others until 1120, when a new trial is allowed if
      // no outcome has arrived.
      e.opened_at = now;
      return;
    }
    admitted = false;
  });
  return admitted;
}

// Closes the breaker from any state, even when a late answer finds it open. The last error text
// stays for display.
void BreakerTable::record_success(std::string_view key) {
  const std::uint64_t now = breaker_now();
  with_entry(key, [&](BreakerEntry& e) {
    e.state = BreakerState::kClosed;
    e.consecutive_failures = 0;
    e.total_requests += 1;
    e.last_success_ts = now;
  });
}

void BreakerTable::record_failure(std::string_view key, std::string_view message) {
  const std::uint64_t now = breaker_now();
  with_entry(key, [&](BreakerEntry& e) {
    note_error(e, message, now);
    e.consecutive_failures += 1;
    // A closed breaker opens on the third failure in a row, a half-open one on its first. A late
    // failure on an open breaker whose count has reached the threshold restarts its waiting time.
    if (e.state == BreakerState::kHalfOpen || e.consecutive_failures >= kBreakerFailureThreshold) {
      e.state = BreakerState::kOpen;
      e.opened_at = now;
    }
  });
}

void BreakerTable::record_rejection(std::string_view key, std::string_view message) {
  const std::uint64_t now = breaker_now();
  with_entry(key, [&](BreakerEntry& e) {
    note_error(e, message, now);
    // A client error shows that the upstream answers, so a trial counts as passed. In the closed
    // state the run of failures is left alone: two failures, a rejection and another failure still
    // open the breaker.
    if (e.state == BreakerState::kHalfOpen) {
      e.state = BreakerState::kClosed;
      e.consecutive_failures = 0;
    }
  });
}

}  // namespace lumenhold::claude_proxy
