// Inbound messages: the envelopes Codex sends (ack, pong, server_message and
// its chunks, which the chunk assembler joins), each answered and passed on
// to the approval and turn handlers.
#include "smart_control/protocol.h"

#include <mutex>

#include "foundation/clock.h"
#include "foundation/text.h"
#include "smart_control/internal/channel_state.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using namespace internal;

// Both handlers see the same message, since one can be an approval request and also carry an id or
// text that matters to a turn.
void ControlChannel::pass_on(const Json& message) {
  state_->approvals.record(message);
  state_->turns.handle(message);
}

// Logs the frame before judging it, so text that is not JSON still appears in the log with its
// time and preview. Envelopes are then acknowledged and opened, and other JSON is passed on as it
// is.
void ControlChannel::handle_server_message(std::string_view text) {
  const std::optional<Json> parsed = foundation::parse_json_quietly(text);
  SmartControlEvent event;
  event.received_at = foundation::now_millis_string();
  if (parsed) {
    event.event_type = first_usable(*parsed, {"type", "event", "kind", "messageType"});
    event.message_id = first_usable(*parsed, {"id", "messageId", "requestId"});
    event.method = first_usable(*parsed, {"method", "name", "op"});
  }
  event.raw_preview = preview_of(text);
  state_->events.record(std::move(event));
  if (!parsed) return;
  const Json& value = *parsed;

  const std::string type = string_or_empty(value, "type");
  // The type alone is not enough: a message of type "ack" without a client_id is treated as an
  // ordinary message.
  const bool envelope = (type == "ack" || type == "pong" || type == "server_message" ||
                         type == "server_message_chunk") &&
                        has_key(value, "client_id");
  if (!envelope) return pass_on(value);

  const std::string client_id = string_or_empty(value, "client_id");
  const std::string stream_id = string_or_empty(value, "stream_id");
  const std::uint64_t seq_id = unsigned_of(member(value, "seq_id")).value_or(0);
  state_->client.adopt_ids(client_id, stream_id);
  // Ends here because answering an acknowledgement with another one could go on without end.
  if (type == "ack") return;
  if (type == "pong") {
    state_->client.record_pong_status(first_usable(value, {"status"}));
    (void)send(build_ack_message(client_id, stream_id, seq_id, std::nullopt));
    return;
  }
  // The acknowledgement goes out before the handlers run, and its result is ignored, so a failed
  // send does not lose the message already received.
  if (type == "server_message") {
    (void)send(build_ack_message(client_id, stream_id, seq_id, std::nullopt));
    if (const Json* m = member(value, "message")) pass_on(*m);
    return;
  }
  (void)send(
      build_ack_message(client_id, stream_id, seq_id, unsigned_of(member(value, "segment_id"))));
  // Most segments only fill the assembly. When the last one completes it, the joined text is
  // parsed as the message itself, without another envelope check; text that does not parse is
  // dropped.
  if (auto whole = state_->chunks.add(value, client_id, stream_id, seq_id)) {
    if (auto parsed = foundation::parse_json_quietly(*whole)) pass_on(*parsed);
  }
}

std::size_t ControlChannel::chunk_assembly_count_for_tests() { return state_->chunks.count(); }

}  // namespace lumenhold::smart_control
