// The table where a sender waits for its request's outcome: registered,
// stored by the reader, taken once by the waiter.
#include "smart_control/protocol.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "smart_control/internal/channel_state.h"

namespace lumenhold::smart_control {

using namespace internal;

void ControlChannel::register_pending_rpc(std::uint64_t id) {
  Outcomes& o = state_->outcomes;
  std::lock_guard lock(o.mutex);
  o.table[id] = RpcOutcome{};
}

void ControlChannel::store_rpc_outcome(std::uint64_t id, std::string text, std::string error) {
  Outcomes& o = state_->outcomes;
  {
    std::lock_guard lock(o.mutex);
    o.table[id] = RpcOutcome{std::move(text), std::move(error), true};
  }
  o.changed.notify_all();
}

std::optional<RpcReply> ControlChannel::wait_for_rpc_response(std::uint64_t id,
                                                              std::chrono::milliseconds limit) {
  Outcomes& o = state_->outcomes;
  std::unique_lock lock(o.mutex);
  o.changed.wait_for(lock, limit, [&] {
    auto it = o.table.find(id);
    return it != o.table.end() && it->second.done;
  });
  auto it = o.table.find(id);
  if (it == o.table.end()) return std::nullopt;
  RpcOutcome outcome = std::move(it->second);
  o.table.erase(it);
  if (!outcome.done) return std::nullopt;
  return RpcReply{std::move(outcome.text), std::move(outcome.error)};
}

std::size_t ControlChannel::pending_rpc_count() {
  Outcomes& o = state_->outcomes;
  std::lock_guard lock(o.mutex);
  return o.table.size();
}

}  // namespace lumenhold::smart_control
