// The process-wide values that tie smart control together: the waits of the
// service and channel (one record, shortened by tests), the service flags,
// whether Codex holds the channel, the status record with its short cache,
// and the per-install secret every route of the service lives under.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::smart_control {

inline constexpr const char* kDefaultControlUrl = "http://127.0.0.1:3847";

struct Timings {
  std::chrono::milliseconds head{3000};          // a whole request head (and its small body)
  std::chrono::milliseconds read_idle{30000};    // channel silence before a ping envelope
  unsigned idle_pings = 2;                       // pings after the first before closing (90 s)
  std::chrono::milliseconds send{10000};         // one frame write
  std::chrono::milliseconds status_cache{3000};  // a status record answers probes this long
  std::chrono::milliseconds start_pause{120};    // after starting the service, before the probe
  std::chrono::milliseconds probe{1500};         // the whole status request
};

Timings timings();
// Tests only: replaces the record until the next call.
void set_timings_for_tests(const Timings& t);

// A smart-control status record: the probe's result and the cache's content.
struct SmartControlProbeResult {
  std::string backend_url;
  std::string status;
  std::string detail;
  std::string time;
  bool reachable = false;
  bool connected = false;

  bool operator==(const SmartControlProbeResult&) const = default;
};

std::atomic<bool>& channel_connected();
std::atomic<std::uint64_t>& channel_generation();

// The working form of the service URL: trimmed, trailing "/" removed, empty
// gives the default, "http://" put in front when no scheme is given.
std::string normalize_local_control_url(std::string_view url);
// "127.0.0.1:" and the URL's port (its scheme's default without one, 3847
// for a text that is no URL); the host named is never used.
std::string local_control_bind_address(std::string_view url);

void record_control_status(const SmartControlProbeResult& result);
// The stored record while it is fresh (younger than the cache wait).
std::optional<SmartControlProbeResult> fresh_control_status();
void reset_control_status_cache();
std::uint64_t control_status_cache_time();

// 64 lower-case hex characters, made once per install and kept in the
// credential store (account "local-control-secret"); cached in memory.
// Without any working store it lives in memory for this run only.
std::string local_control_secret();
// Tests only: forget the cached secret.
void reset_local_control_secret_for_tests();

// "<working URL>/<secret>/backend-api", what Codex's chatgpt_base_url holds.
std::string codex_backend_url(std::string_view configured_url);

}  // namespace lumenhold::smart_control
