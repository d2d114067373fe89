// The protocol event log (the last 80 frames either way, and the last one
// alone) and the debug view built from it and the other tables.
#include "smart_control/protocol.h"

#include <deque>
#include <mutex>

#include "smart_control/internal/channel_state.h"

namespace lumenhold::smart_control {

using foundation::OrderedJson;

using namespace internal;

void ControlChannel::record_event(SmartControlEvent event) {
  EventLog& e = state_->events;
  {
    std::lock_guard lock(e.last_mutex);
    e.last = event;
  }
  std::lock_guard lock(e.log_mutex);
  e.log.push_back(std::move(event));
  while (e.log.size() > kEventLogSize) e.log.pop_front();
}

std::optional<SmartControlEvent> ControlChannel::last_event() {
  EventLog& e = state_->events;
  std::lock_guard lock(e.last_mutex);
  return e.last;
}

std::vector<SmartControlEvent> ControlChannel::events() {
  EventLog& e = state_->events;
  std::lock_guard lock(e.log_mutex);
  return {e.log.begin(), e.log.end()};
}

OrderedJson ControlChannel::debug_view() {
  const std::size_t pending = pending_rpc_count();
  const std::vector<SmartControlEvent> log = events();
  const std::vector<SmartControlApproval> listed = pending_approvals();
  const bool connected = state_->connected.load();
  const std::optional<SmartControlEvent> last = last_event();
  OrderedJson j = OrderedJson::object();
  j["connected"] = connected;
  j["pendingCount"] = pending;
  j["lastEvent"] = last ? to_json(*last) : OrderedJson(nullptr);
  j["events"] = OrderedJson::array();
  for (const auto& e : log) j["events"].push_back(to_json(e));
  j["client"] = to_json(client_snapshot());
  j["approvals"] = OrderedJson::array();
  for (const auto& a : listed) j["approvals"].push_back(to_json(a));
  return j;
}

}  // namespace lumenhold::smart_control
