// The protocol event log (the last 80 frames either way, and the last one
// alone) and the debug view built from it and the other tables.
#include "smart_control/protocol.h"

#include <deque>
#include <mutex>

#include "smart_control/control_state.h"

namespace lumenhold::smart_control {

using foundation::OrderedJson;

namespace {

constexpr std::size_t kEventLogSize = 80;

struct EventLog {
  std::mutex last_mutex;
  std::optional<SmartControlEvent> last;
  std::mutex log_mutex;
  std::deque<SmartControlEvent> log;
};

EventLog& event_log() {
  static EventLog e;
  return e;
}

}  // namespace

void record_protocol_event(SmartControlEvent event) {
  EventLog& e = event_log();
  {
    std::lock_guard lock(e.last_mutex);
    e.last = event;
  }
  std::lock_guard lock(e.log_mutex);
  e.log.push_back(std::move(event));
  while (e.log.size() > kEventLogSize) e.log.pop_front();
}

std::optional<SmartControlEvent> last_protocol_event() {
  EventLog& e = event_log();
  std::lock_guard lock(e.last_mutex);
  return e.last;
}

std::vector<SmartControlEvent> protocol_events() {
  EventLog& e = event_log();
  std::lock_guard lock(e.log_mutex);
  return {e.log.begin(), e.log.end()};
}

OrderedJson smart_control_debug() {
  const std::size_t pending = pending_rpc_count();
  const std::vector<SmartControlEvent> events = protocol_events();
  const std::vector<SmartControlApproval> listed = pending_approvals();
  const bool connected = channel_connected().load();
  const std::optional<SmartControlEvent> last = last_protocol_event();
  OrderedJson j = OrderedJson::object();
  j["connected"] = connected;
  j["pendingCount"] = pending;
  j["lastEvent"] = last ? to_json(*last) : OrderedJson(nullptr);
  j["events"] = OrderedJson::array();
  for (const auto& e : events) j["events"].push_back(to_json(e));
  j["client"] = to_json(protocol_client_snapshot());
  j["approvals"] = OrderedJson::array();
  for (const auto& a : listed) j["approvals"].push_back(to_json(a));
  return j;
}

}  // namespace lumenhold::smart_control
