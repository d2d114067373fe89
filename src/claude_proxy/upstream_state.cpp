#include "claude_proxy/upstream_state.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "foundation/text.h"
#include "platform/known_folders.h"

namespace lumenhold::claude_proxy {

namespace {

struct State {
  std::mutex state_lock;
  bool running = false;
  std::mutex primary_lock;
  std::optional<ProxyTarget> primary;
  std::string caller_key;  // under primary_lock
  std::mutex pool_lock;
  std::vector<ProxyTarget> pool;
  BreakerTable breakers;
};

State& state() {
  static State s;
  return s;
}

std::atomic<std::uint16_t> g_bound_port{0};

}  // namespace

std::uint16_t claude_proxy_port() {
  if (auto v = platform::env_var("LUMENHOLD_CLAUDE_PROXY_PORT")) {
    const std::string digits = foundation::take_ascii_digits(*v);
    if (!digits.empty() && digits.size() <= 5) {
      const unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
      if (n == 0) return g_bound_port.load();
      if (n <= 65535) return static_cast<std::uint16_t>(n);
    }
  }
  return CLAUDE_PROXY_PORT;
}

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
  return "closed";
}

bool proxy_is_running() {
  std::lock_guard lock(state().state_lock);
  return state().running;
}

void mark_proxy_running() {
  std::lock_guard lock(state().state_lock);
  state().running = true;
}

void clear_proxy_running() {
  std::lock_guard lock(state().state_lock);
  state().running = false;
}

Status with_running_flag(const std::function<Status(bool& running)>& start) {
  std::lock_guard lock(state().state_lock);
  return start(state().running);
}

std::optional<ProxyTarget> current_upstream() {
  std::lock_guard lock(state().primary_lock);
  return state().primary;
}

void set_upstream_with_mode(std::optional<ProxyTarget> target, UpstreamMode mode) {
  if (target) target->mode = mode;
  {
    std::lock_guard lock(state().primary_lock);
    state().primary = std::move(target);
  }
  reset_breakers();
}

void set_caller_key(std::string key) {
  std::lock_guard lock(state().primary_lock);
  state().caller_key = std::move(key);
}

std::string caller_key() {
  std::lock_guard lock(state().primary_lock);
  return state().caller_key;
}

std::vector<ProxyTarget> failover_targets() {
  std::lock_guard lock(state().pool_lock);
  return state().pool;
}

void set_failover_targets(std::vector<ProxyTarget> targets) {
  {
    std::lock_guard lock(state().pool_lock);
    state().pool = std::move(targets);
  }
  reset_breakers();
}

void BreakerTable::with_entry(const std::string& key,
                              const std::function<void(BreakerEntry&)>& fn) {
  std::lock_guard lock(lock_);
  fn(entries_[key]);
}

std::optional<BreakerEntry> BreakerTable::entry(const std::string& key) const {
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
  failovers_.store(0);
}

BreakerTable& proxy_breakers() { return state().breakers; }

void reset_breakers() { proxy_breakers().reset(); }

void with_breaker(const std::string& key, const std::function<void(BreakerEntry&)>& fn) {
  proxy_breakers().with_entry(key, fn);
}

std::optional<BreakerEntry> breaker_entry(const std::string& key) {
  return proxy_breakers().entry(key);
}

void increment_failover_count() { proxy_breakers().count_failover(); }

std::uint64_t failover_count() { return proxy_breakers().failovers(); }

}  // namespace lumenhold::claude_proxy
