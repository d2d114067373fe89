// The proxy's upstream state: the primary upstream with its mode, the caller
// key, the failover pool and one circuit-breaker record per upstream key with
// the failover counter. Each ProxyServer holds its own (proxy_server.h);
// memory only: the switch, the snapshot restore, the pool sync and start-up
// set it again after a restart.
//
// Three locks, one per piece, each held only for a copy, a replacement or one
// record update; no operation holds two at once. Any thread may call these.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumenhold::claude_proxy {

inline constexpr std::uint16_t CLAUDE_PROXY_PORT = 25789;

// The port the proxy listens on: CLAUDE_PROXY_PORT, or LUMENHOLD_CLAUDE_PROXY_PORT
// when tests set it. An override of 0 lets the system pick a free port when
// a server starts; the port then reads as 0 until one has been bound, and
// after that as the port the latest start bound (ProxyServer::port() is the
// one of each server).
std::uint16_t claude_proxy_port();
// Records the port a server bound (for an override of 0).
void note_bound_proxy_port(std::uint16_t port);
// The port a server's start binds: claude_proxy_port(), but 0 for an
// override of 0, so that each start gets a free port of its own.
std::uint16_t claude_proxy_listen_port();

enum class UpstreamMode { kAnthropic, kOpenAiChat };

// "anthropic" / "openai_chat".
const char* upstream_mode_text(UpstreamMode mode);

struct ProxyTarget {
  std::string base_url;  // as the profile gives it
  std::string api_key;
  std::string model;  // empty or blank: the request's own model stays
  UpstreamMode mode = UpstreamMode::kAnthropic;

  bool operator==(const ProxyTarget&) const = default;
};

enum class BreakerState { kClosed, kOpen, kHalfOpen };
const char* breaker_state_text(BreakerState state);

struct BreakerEntry {
  BreakerState state = BreakerState::kClosed;
  std::uint32_t consecutive_failures = 0;
  std::uint64_t total_requests = 0;
  std::uint64_t total_failures = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_error_ts;
  std::optional<std::uint64_t> last_success_ts;
  std::uint64_t opened_at = 0;
};

// One set of breaker records with its failover counter: the proxy keeps one,
// the Claude Desktop gateway its own. Records and counter have their own
// locks, never held across I/O. Any thread.
class BreakerTable {
 public:
  // Runs `fn` on the record of `key` (created with start values when
  // missing) under the table's lock.
  void with_entry(std::string_view key, const std::function<void(BreakerEntry&)>& fn);
  // A copy of the record of `key`, nullopt when there is none.
  std::optional<BreakerEntry> entry(std::string_view key) const;
  // Removes every record, then sets the counter to 0.
  void reset();
  void count_failover() { failovers_.fetch_add(1); }
  std::uint64_t failovers() const { return failovers_.load(); }

  // The rules of breaker.h on this table.
  bool admit(std::string_view key, std::uint64_t now);
  void record_success(std::string_view key);
  void record_failure(std::string_view key, std::string_view message);
  void record_rejection(std::string_view key, std::string_view message);

 private:
  mutable std::mutex lock_;
  std::map<std::string, BreakerEntry, std::less<>> entries_;
  std::atomic<std::uint64_t> failovers_{0};
};

// What one proxy forwards to. Any thread.
class UpstreamState {
 public:
  std::optional<ProxyTarget> current_upstream() const;
  // The same without a copy; null when there is none. A later change of the
  // primary leaves the one handed out as it was.
  std::shared_ptr<const ProxyTarget> primary() const;
  // Makes `target` the primary (nullopt clears it) with `mode` as its mode,
  // then resets the breakers.
  void set_upstream_with_mode(std::optional<ProxyTarget> target, UpstreamMode mode);

  // The key Claude Code was given by the last switch to a routed profile. The
  // proxy accepts it as well as the primary's own key, so an edit of the
  // profile's key (forwarded from then on) does not lock Claude Code out.
  // Empty: only the primary's key.
  void set_caller_key(std::string key);
  std::string caller_key() const;
  // Whether that key is set and `sent` is it (secret_matches).
  bool caller_key_matches(std::string_view sent) const;

  std::vector<ProxyTarget> failover_targets() const;
  // The same without a copy; never null. A later change of the pool leaves
  // the one handed out as it was.
  std::shared_ptr<const std::vector<ProxyTarget>> shared_failover_targets() const;
  // Replaces the pool whole, then resets the breakers.
  void set_failover_targets(std::vector<ProxyTarget> targets);

  // The proxy's breakers and failover counter (the Claude Desktop gateway
  // keeps a table of its own).
  BreakerTable& breakers() { return breakers_; }
  const BreakerTable& breakers() const { return breakers_; }
  // Removes every breaker record and sets the failover counter to 0.
  void reset_breakers() { breakers_.reset(); }

 private:
  mutable std::mutex primary_lock_;
  std::shared_ptr<const ProxyTarget> primary_;
  std::string caller_key_;  // under primary_lock_
  mutable std::mutex pool_lock_;
  std::shared_ptr<const std::vector<ProxyTarget>> pool_ =
      std::make_shared<const std::vector<ProxyTarget>>();
  BreakerTable breakers_;
};

}  // namespace lumenhold::claude_proxy
