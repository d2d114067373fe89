// The connections a loop of the outgoing client keeps open between
// transfers, by the key of what they reach (the target's scheme, host and
// port, and the proxy they go through). It knows nothing of what goes over
// them: it hands out a connection still open, the newest first, and closes
// the ones the upstream closed while they lay idle, past their age or past
// the pool's room.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "net/internal/transport.h"

namespace lumenhold::net::internal {

// One thread: its loop's.
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  // A kept connection older than this is closed rather than reused (libcurl's
  // default, which the servers' idle limits are set against).
  static constexpr auto kMaxIdle = std::chrono::seconds(118);
  // An idle connection is watched for a close from this long on: one taken
  // again sooner is looked at as it is taken (a wait armed at once would
  // cost each reply a re-arm of the socket's registration, and wake the loop
  // once more for a plain one, the socket being writable). The look and the
  // watch of a TLS one read the records that come after a reply (session
  // tickets).
  static constexpr auto kWatchAfter = std::chrono::seconds(1);

  // At most `room` connections idle at once, over all keys.
  explicit ConnectionPool(std::size_t room) : state_(std::make_shared<State>(room)) {}
  ~ConnectionPool() { clear(); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The newest connection kept for `key` that is still open (looked at now),
  // or null; the older ones past their age and those found closed go.
  std::unique_ptr<Transport> take(const std::string& key);
  // Keeps `connection` for `key`. When the pool is full, the oldest of the
  // same key's goes for it, or, when the key has none, `connection` itself.
  void keep(const std::string& key, std::unique_ptr<Transport> connection);

  // Arms the watch on the connections idle since kWatchAfter; the time the
  // next one is due, if any.
  std::optional<Clock::time_point> watch_due(Clock::time_point now);

  // Closes every connection.
  void clear();

  std::size_t size() const { return state_->count; }

 private:
  struct Kept {
    std::uint64_t id = 0;
    std::unique_ptr<Transport> connection;
    Clock::time_point since{};
    bool watched = false;
  };
  struct State {
    explicit State(std::size_t r) : room(r) {}
    std::size_t room;
    std::size_t count = 0;
    std::uint64_t next_id = 1;
    std::unordered_map<std::string, std::vector<Kept>> kept;  // oldest first
  };

  static void watch(const std::shared_ptr<State>& state, const std::string& key, Kept& kept);
  static void drop(State& state, const std::string& key, std::uint64_t id);

  std::shared_ptr<State> state_;
};

}  // namespace lumenhold::net::internal
