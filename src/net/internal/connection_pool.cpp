/*
 * Keeps idle connections in one list per key, appended by keep and taken from the back by take,
 * with s.count the total over all the lists. watch_due arms a wait on the idle ones, whose handler
 * drops a connection that became readable. The handlers hold the state weakly and find their
 * connection by key and id, so they may run after it was taken or the pool destroyed.
 */
#include "net/internal/connection_pool.h"

#include <algorithm>

namespace lumenhold::net::internal {

std::unique_ptr<Transport> ConnectionPool::take(const std::string& key) {
  State& s = *state_;
  auto it = s.kept.find(key);
  if (it == s.kept.end()) return nullptr;
  const auto now = Clock::now();
  auto& list = it->second;
  while (!list.empty()) {
    Kept kept = std::move(list.back());
    list.pop_back();
    --s.count;
    // Letting kept go out of scope closes the connection. The ones before it are older still, so
    // the loop empties the rest of the list too.
    if (now - kept.since >= kMaxIdle) continue;
    // A watch under way ends (its handler finds the connection gone); the
    // look that follows decides.
    if (kept.watched) {
      // Left armed, the wait would go on while the next transfer uses the socket.
      boost::system::error_code ignored;
      kept.connection->tcp().socket().cancel(ignored);
    }
    if (kept.connection->still_open()) return std::move(kept.connection);
  }
  return nullptr;
}

void ConnectionPool::keep(const std::string& key, std::unique_ptr<Transport> connection) {
  State& s = *state_;
  auto& list = s.kept[key];
  // With room for 2, both held by key A, another for A replaces A's oldest, while one for B is
  // closed on return.
  if (s.count >= s.room) {
    if (list.empty()) return;
    list.erase(list.begin());
    --s.count;
  }
  Kept kept;
  // A connection kept again gets a new id, so a late handler from its earlier stay cannot match
  // it.
  kept.id = s.next_id++;
  kept.connection = std::move(connection);
  kept.since = Clock::now();
  list.push_back(std::move(kept));
  ++s.count;
}

std::optional<ConnectionPool::Clock::time_point> ConnectionPool::watch_due(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto& [key, list] : state_->kept) {
    for (Kept& kept : list) {
      if (kept.watched) continue;
      const auto due = kept.since + kWatchAfter;
      if (due <= now) {
        // The handler never runs inside async_wait, so the lists do not change under this loop.
        watch(state_, key, kept);
      } else if (!next || due < *next) {
        next = due;
      }
    }
  }
  return next;
}

void ConnectionPool::watch(const std::shared_ptr<State>& state, const std::string& key,
                           Kept& kept) {
  kept.watched = true;
  // The wait reads nothing itself and fires once. The id is captured rather than a pointer, since
  // the vector moves its elements.
  kept.connection->tcp().socket().async_wait(
      boost::asio::socket_base::wait_read,
      [weak = std::weak_ptr<State>(state), key, id = kept.id](const boost::system::error_code& ec) {
        auto s = weak.lock();
        if (!s || ec == boost::asio::error::operation_aborted) return;
        auto it = s->kept.find(key);
        if (it == s->kept.end()) return;
        auto at = std::find_if(it->second.begin(), it->second.end(),
                               [id](const Kept& k) { return k.id == id; });
        if (at == it->second.end()) return;
        // Records of no reply (TLS session tickets) are read; a close, or
        // bytes no request asked for, end it.
        if (!ec && at->connection->tls() && at->connection->still_open()) return watch(s, key, *at);
        drop(*s, key, id);
      });
}

void ConnectionPool::drop(State& state, const std::string& key, std::uint64_t id) {
  auto it = state.kept.find(key);
  if (it == state.kept.end()) return;
  auto& list = it->second;
  auto at = std::find_if(list.begin(), list.end(), [id](const Kept& k) { return k.id == id; });
  if (at == list.end()) return;
  list.erase(at);
  --state.count;
}

void ConnectionPool::clear() {
  state_->kept.clear();
  state_->count = 0;
}

}  // namespace lumenhold::net::internal
