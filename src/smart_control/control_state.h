// The values that tie smart control together: the waits of the service and
// channel (one record, shortened by tests), the status record, the service
// URL's working form and the per-install secret every route of the service
// lives under. The state that changes lives in ControlChannel (protocol.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/api_keys.h"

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

// The working form of the service URL: trimmed, trailing "/" removed, empty
// gives the default, "http://" put in front when no scheme is given.
std::string normalize_local_control_url(std::string_view url);
// "127.0.0.1:" and the URL's port (its scheme's default without one, 3847
// for a text that is no URL); the host named is never used.
std::string local_control_bind_address(std::string_view url);

// 64 lower-case hex characters, made once per install and kept in the
// credential store (account "local-control-secret"), read as the master key
// is: the key file first, then the other stores, of which the caller waits
// for no more than `wait` (a keyring may hold its callers for good); the
// first store that holds one gives it. When none does, a new one goes into
// the first store that takes it (`stores` order: the Secret Service first).
// Past the wait the caller goes on with that new one, which the lookup still
// keeps unless a store answers late with its own (then it serves this run
// only).
std::string load_or_make_local_control_secret(
    const foundation::CredentialStoresFactory& stores = foundation::program_credential_stores,
    std::chrono::milliseconds wait = foundation::kMasterKeyWait);

}  // namespace lumenhold::smart_control
