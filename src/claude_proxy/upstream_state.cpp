/*
 * Holds what the proxy forwards to and works out its port. The primary and the pool are immutable
 * objects behind shared pointers: a setter builds a new one, swaps the pointer under its lock and
 * then resets the breakers, while readers keep the one they fetched. Breaker records live in a map
 * that is changed through callbacks run under the table's lock.
 */
#include "claude_proxy/upstream_state.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "foundation/text.h"
#include "net/loopback_guard.h"
#include "platform/known_folders.h"

namespace lumenhold::claude_proxy {

namespace {

std::atomic<std::uint16_t> g_bound_port{0};

// LUMENHOLD_CLAUDE_PROXY_PORT when it names a port (0 included).
std::optional<std::uint16_t> override_port() {
  if (auto v = platform::env_var("LUMENHOLD_CLAUDE_PROXY_PORT")) {
    const std::string digits = foundation::take_ascii_digits(*v);
    // Five digits at most keep strtoul far from overflow; "70000" passes here, fails the range
    // test below and leaves the default port.
    if (!digits.empty() && digits.size() <= 5) {
      const unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
      if (n <= 65535) return static_cast<std::uint16_t>(n);
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint16_t claude_proxy_port() {
  const auto port = override_port();
  if (!port) return CLAUDE_PROXY_PORT;
  // With an override of 0 this gives the last port noted, or 0 before any, whereas
  // claude_proxy_listen_port passes the 0 on to the bind.
  return *port == 0 ? g_bound_port.load() : *port;
}

std::uint16_t claude_proxy_listen_port() { return override_port().value_or(CLAUDE_PROXY_PORT); }

void note_bound_proxy_port(std::uint16_t port) { g_bound_port.store(port); }

const char* upstream_mode_text(UpstreamMode mode) {
  return mode == UpstreamMode::kAnthropic ? "anthropic" : "openai_chat";
}

const char* breaker_state_text(BreakerState s) {
  switch (s) {
    case BreakerState::kClosed:
      return "closed";
    case BreakerState::kOpen:
      return "open";
    case BreakerState::kHalfOpen:
      return "half_open";
  }
  // Reached only by a value outside the enum.
  return "closed";
}

std::optional<ProxyTarget> UpstreamState::current_upstream() const {
  const auto shared = primary();
  if (!shared) return std::nullopt;
  // The copy is made after primary() has let go of the lock; the shared pointer keeps the target
  // alive meanwhile.
  return *shared;
}

std::shared_ptr<const ProxyTarget> UpstreamState::primary() const {
  std::lock_guard lock(primary_lock_);
  return primary_;
}

void UpstreamState::set_upstream_with_mode(std::optional<ProxyTarget> target, UpstreamMode mode) {
  std::shared_ptr<const ProxyTarget> shared;
  if (target) {
    // The `mode` argument replaces whatever mode the target came with.
    target->mode = mode;
    shared = std::make_shared<const ProxyTarget>(std::move(*target));
  }
  {
    std::lock_guard lock(primary_lock_);
    primary_ = std::move(shared);
  }
  reset_breakers();
}

void UpstreamState::set_caller_key(std::string key) {
  std::lock_guard lock(primary_lock_);
  caller_key_ = std::move(key);
}

std::string UpstreamState::caller_key() const {
  std::lock_guard lock(primary_lock_);
  return caller_key_;
}

bool UpstreamState::caller_key_matches(std::string_view sent) const {
  std::lock_guard lock(primary_lock_);
  // An unset caller key matches nothing, not even an empty `sent`.
  return !caller_key_.empty() && net::secret_matches(sent, caller_key_);
}

std::vector<ProxyTarget> UpstreamState::failover_targets() const {
  // Needs no null check: the pool starts as an empty vector and is only ever replaced by a new
  // one.
  return *shared_failover_targets();
}

std::shared_ptr<const std::vector<ProxyTarget>> UpstreamState::shared_failover_targets() const {
  std::lock_guard lock(pool_lock_);
  return pool_;
}

void UpstreamState::set_failover_targets(std::vector<ProxyTarget> targets) {
  auto shared = std::make_shared<const std::vector<ProxyTarget>>(std::move(targets));
  {
    std::lock_guard lock(pool_lock_);
    pool_ = std::move(shared);
  }
  reset_breakers();
}

// `fn` must not call back into this table, since the mutex is not recursive, nor keep the
// reference, since reset() destroys the records.
void BreakerTable::with_entry(std::string_view key, const std::function<void(BreakerEntry&)>& fn) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.emplace(std::string(key), BreakerEntry{}).first;
  fn(it->second);
}

std::optional<BreakerEntry> BreakerTable::entry(std::string_view key) const {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void BreakerTable::reset() {
  {
    std::lock_guard lock(lock_);
    entries_.clear();
  }
  // The counter is atomic and outside the lock, so a reader may briefly see no records with the
  // old count.
  failovers_.store(0);
}

}  // namespace lumenhold::claude_proxy
