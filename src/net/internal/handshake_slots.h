// The TLS handshakes a loop of the upstream client runs at once, counted per
// host: each host has slots of its own, so a host that accepts connections
// and never answers them holds only its own, and the handshakes with every
// other host begin at once. One past its host's slots waits its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace lumenhold::net::internal {

// One thread (its loop's).
class HandshakeSlots {
 public:
  explicit HandshakeSlots(std::size_t per_host) : per_host_(per_host) {}

  // True when `job` took one of `host`'s slots; false when it waits its turn
  // at the end of the host's queue.
  bool take(const std::string& host, std::uint64_t job);
  // Gives back a slot of `host` taken before.
  void give_back(const std::string& host);
  // While `host` has a slot free: the job that has waited longest for one,
  // taken off the queue (it then takes the slot). The caller passes over a
  // job that has ended since.
  std::optional<std::uint64_t> next(const std::string& host);

  // Slots of `host` taken, and jobs waiting for one.
  std::size_t held(const std::string& host) const;
  std::size_t waiting(const std::string& host) const;

 private:
  struct Host {
    std::size_t held = 0;
    std::deque<std::uint64_t> waiting;
  };
  void forget_if_unused(std::unordered_map<std::string, Host>::iterator it);

  std::size_t per_host_;
  std::unordered_map<std::string, Host> hosts_;  // those with a slot taken or a job waiting
};

}  // namespace lumenhold::net::internal
