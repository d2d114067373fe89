// Inbound messages: the envelopes Codex sends (ack, pong, server_message and
// its chunks, reassembled within their caps), each answered and passed on to
// the approval and turn handlers.
#include "smart_control/protocol.h"

#include <mutex>

#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "smart_control/internal/channel_state.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using namespace internal;

namespace {

constexpr std::uint64_t kMaxSegments = 1024;
constexpr std::uint64_t kMaxChunkedBytes = 100ull * 1024 * 1024;

}  // namespace

void ControlChannel::pass_on(const Json& message) {
  state_->approvals.record(message);
  state_->turns.handle(message);
}

void ControlChannel::reassemble(const Json& envelope, const std::string& client_id,
                                const std::string& stream_id, std::uint64_t seq_id) {
  const std::uint64_t segment_id = unsigned_of(member(envelope, "segment_id")).value_or(0);
  const std::uint64_t segment_count = unsigned_of(member(envelope, "segment_count")).value_or(0);
  const std::uint64_t size = unsigned_of(member(envelope, "message_size_bytes")).value_or(0);
  const std::string encoded = string_or_empty(envelope, "message_chunk_base64");
  if (client_id.empty() || stream_id.empty() || segment_count > kMaxSegments || seq_id == 0 ||
      segment_id >= segment_count || size < 1 || size > kMaxChunkedBytes || encoded.empty())
    return;
  auto decoded = foundation::base64_decode(encoded);
  if (!decoded) return;

  const std::string key = client_id + ":" + stream_id + ":" + std::to_string(seq_id);
  std::optional<std::string> complete;
  {
    Chunks& c = state_->chunks;
    std::lock_guard lock(c.mutex);
    auto it = c.table.find(key);
    if (it == c.table.end()) {
      c.make_room(key, 0, true);
      it = c.table.emplace(key, ChunkAssembly{{}, segment_count, size, 0, c.next_order++}).first;
    }
    ChunkAssembly& a = it->second;
    if (a.segment_count != segment_count || a.message_size_bytes != size ||
        a.next_segment_id != segment_id || a.data.size() + decoded->size() > size) {
      c.remove(it);
      return;
    }
    c.make_room(key, decoded->size(), false);
    a.data.append(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    c.held_bytes += decoded->size();
    a.next_segment_id = segment_id + 1;
    if (a.next_segment_id < a.segment_count) return;
    if (a.data.size() == a.message_size_bytes) {
      c.held_bytes -= a.data.size();
      complete = std::move(a.data);
      a.data.clear();
    }
    c.remove(it);
  }
  if (!complete) return;
  if (auto parsed = foundation::parse_json_quietly(*complete)) pass_on(*parsed);
}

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
  const bool envelope = (type == "ack" || type == "pong" || type == "server_message" ||
                         type == "server_message_chunk") &&
                        has_key(value, "client_id");
  if (!envelope) return pass_on(value);

  const std::string client_id = string_or_empty(value, "client_id");
  const std::string stream_id = string_or_empty(value, "stream_id");
  const std::uint64_t seq_id = unsigned_of(member(value, "seq_id")).value_or(0);
  state_->client.adopt_ids(client_id, stream_id);
  if (type == "ack") return;
  if (type == "pong") {
    state_->client.record_pong_status(first_usable(value, {"status"}));
    (void)send(build_ack_message(client_id, stream_id, seq_id, std::nullopt));
    return;
  }
  if (type == "server_message") {
    (void)send(build_ack_message(client_id, stream_id, seq_id, std::nullopt));
    if (const Json* m = member(value, "message")) pass_on(*m);
    return;
  }
  (void)send(
      build_ack_message(client_id, stream_id, seq_id, unsigned_of(member(value, "segment_id"))));
  reassemble(value, client_id, stream_id, seq_id);
}

std::size_t ControlChannel::chunk_assembly_count_for_tests() {
  Chunks& c = state_->chunks;
  std::lock_guard lock(c.mutex);
  return c.table.size();
}

}  // namespace lumenhold::smart_control
