// The channel's client identity and counters: the ids a connection starts
// with, the snapshot, the reset a new connection makes, and initialize's marks.
#include "smart_control/protocol.h"

#include <mutex>

#include "foundation/ids.h"
#include "smart_control/internal/channel_state.h"

namespace lumenhold::smart_control {

namespace internal {

ClientSlot& client_slot() {
  static ClientSlot s;
  return s;
}

}  // namespace internal

using namespace internal;

SmartControlClientState new_protocol_client_state() {
  SmartControlClientState s;
  s.client_id = "lumenhold-client-" + foundation::new_uuid_v4();
  s.stream_id = "lumenhold-stream-" + foundation::new_uuid_v4();
  return s;
}

SmartControlClientState protocol_client_snapshot() {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  return c.get();
}

void reset_protocol_channel() {
  {
    ClientSlot& c = client_slot();
    std::lock_guard lock(c.mutex);
    c.state = new_protocol_client_state();
  }
  {
    Chunks& ch = chunks();
    std::lock_guard lock(ch.mutex);
    ch.table.clear();
    ch.held_bytes = 0;
  }
  {
    Turns& t = turns();
    std::lock_guard lock(t.mutex);
    t.buffers.clear();
    t.accepted.clear();
  }
}

void set_last_initialize_id(std::uint64_t id) {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  c.get().last_initialize_id = id;
}

void mark_protocol_initialized() {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  c.get().initialized = true;
}

}  // namespace lumenhold::smart_control
