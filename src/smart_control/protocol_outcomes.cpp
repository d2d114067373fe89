// The table where a sender waits for its request's outcome: registered,
// stored by the reader, taken once by the waiter.
#include "smart_control/channel_parts.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace lumenhold::smart_control {

// Starts with an empty entry that is not done. This also discards an old outcome left under the
// same id, which wait would otherwise return at once.
void RpcOutcomes::register_pending(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  table_[id] = Outcome{};
}

void RpcOutcomes::store(std::uint64_t id, std::string text, std::string error) {
  {
    std::lock_guard lock(mutex_);
    table_[id] = Outcome{std::move(text), std::move(error), true};
  }
  // Every waiter shares one condition variable, so all are woken and each checks its own id;
  // waking just one could wake the wrong sender.
  changed_.notify_all();
}

// Returns early if the outcome is already there. On a timeout the unfinished entry is erased and
// nothing is returned. Taking an outcome also erases it, so a second wait for the same id finds
// nothing unless another is stored.
std::optional<RpcReply> RpcOutcomes::wait(std::uint64_t id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] {
    auto it = table_.find(id);
    return it != table_.end() && it->second.done;
  });
  auto it = table_.find(id);
  if (it == table_.end()) return std::nullopt;
  Outcome outcome = std::move(it->second);
  table_.erase(it);
  if (!outcome.done) return std::nullopt;
  return RpcReply{std::move(outcome.text), std::move(outcome.error)};
}

std::size_t RpcOutcomes::pending_count() {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace lumenhold::smart_control
