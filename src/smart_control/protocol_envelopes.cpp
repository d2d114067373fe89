// The envelopes the program sends on the channel: a client message with the
// next sequence number, the ping, and the acknowledgement of a server message.
#include "smart_control/channel_parts.h"

#include <mutex>

#include "foundation/ids.h"
#include "foundation/text.h"

namespace lumenhold::smart_control {

using foundation::trim;
// Takes a sequence number and copies the ids and cursor under one lock, so one envelope cannot mix
// values from before and after a reset. The number is used up even if the later send fails.
Json ChannelClient::wrap(const Json& message) {
  std::string client_id, stream_id, cursor;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    SmartControlClientState& s = state();
    // A blank id is replaced in the stored state, not only in this envelope, so the envelopes that
    // follow carry the same one.
    if (trim(s.client_id).empty()) s.client_id = "lumenhold-client-" + foundation::new_uuid_v4();
    if (trim(s.stream_id).empty()) s.stream_id = "lumenhold-stream-" + foundation::new_uuid_v4();
    seq = s.next_seq_id;
    // Stops at the largest value instead of wrapping round to 0.
    if (s.next_seq_id != UINT64_MAX) ++s.next_seq_id;
    client_id = s.client_id;
    stream_id = s.stream_id;
    if (!trim(s.cursor).empty()) cursor = s.cursor;
  }
  Json e = Json::object();
  e["client_id"] = client_id;
  if (!cursor.empty()) e["cursor"] = cursor;
  e["message"] = message;
  e["seq_id"] = seq;
  e["stream_id"] = stream_id;
  e["type"] = "client_message";
  return e;
}

// Built from a snapshot and without a seq_id, so pinging does not use up numbers meant for client
// messages.
Json ChannelClient::ping() {
  const SmartControlClientState s = snapshot();
  Json e = Json::object();
  e["client_id"] = s.client_id;
  if (!trim(s.cursor).empty()) e["cursor"] = s.cursor;
  e["stream_id"] = s.stream_id;
  e["type"] = "ping";
  return e;
}

Json build_ack_message(const std::string& client_id, const std::string& stream_id,
                       std::uint64_t seq_id, std::optional<std::uint64_t> segment_id) {
  Json e = Json::object();
  e["client_id"] = client_id;
  // Only present when a single chunk is acknowledged; for a whole message or a pong the key is
  // left out.
  if (segment_id) e["segment_id"] = *segment_id;
  e["seq_id"] = seq_id;
  e["stream_id"] = stream_id;
  e["type"] = "ack";
  return e;
}

}  // namespace lumenhold::smart_control
