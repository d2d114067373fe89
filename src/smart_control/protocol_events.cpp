// The protocol event log (the last 80 frames either way, and the last one
// alone) and the debug view built from it and the other tables.
#include "smart_control/channel_parts.h"

#include <deque>
#include <mutex>

#include "smart_control/internal/channel_state.h"

namespace lumenhold::smart_control {

using foundation::OrderedJson;

using namespace internal;

namespace {

constexpr std::size_t kEventLogSize = 80;

}  // namespace

// The two locks are taken one after the other, not nested, so last and list do not wait for each
// other. The event is copied into last_ first because the log then takes it by move.
void EventLog::record(SmartControlEvent event) {
  {
    std::lock_guard lock(last_mutex_);
    last_ = event;
  }
  std::lock_guard lock(log_mutex_);
  log_.push_back(std::move(event));
  while (log_.size() > kEventLogSize) log_.pop_front();
}

std::optional<SmartControlEvent> EventLog::last() {
  std::lock_guard lock(last_mutex_);
  return last_;
}

// Returns a copy, oldest event first, so the caller can turn it into JSON without holding the
// log's lock.
std::vector<SmartControlEvent> EventLog::list() {
  std::lock_guard lock(log_mutex_);
  return {log_.begin(), log_.end()};
}

// Each table is copied under its own lock and the JSON is built afterwards. The parts therefore
// come from slightly different moments: lastEvent can be newer than the final entry of events.
OrderedJson ControlChannel::debug_view() {
  const std::size_t pending = state_->outcomes.pending_count();
  const std::vector<SmartControlEvent> log = state_->events.list();
  const std::vector<SmartControlApproval> listed = state_->approvals.pending();
  const bool connected = state_->connected.load();
  const std::optional<SmartControlEvent> last = state_->events.last();
  OrderedJson j = OrderedJson::object();
  j["connected"] = connected;
  // Counts the entries in the outcome table, including outcomes that have arrived but have not
  // been taken yet.
  j["pendingCount"] = pending;
  j["lastEvent"] = last ? to_json(*last) : OrderedJson(nullptr);
  j["events"] = OrderedJson::array();
  for (const auto& e : log) j["events"].push_back(to_json(e));
  j["client"] = to_json(state_->client.snapshot());
  j["approvals"] = OrderedJson::array();
  for (const auto& a : listed) j["approvals"].push_back(to_json(a));
  return j;
}

}  // namespace lumenhold::smart_control
