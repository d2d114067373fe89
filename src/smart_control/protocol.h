// The message layer of Codex's remote-control channel: the records, the
// envelopes, and the ControlChannel that holds the one current connection
// frames go out on and reads inbound envelopes into its parts: the client
// identity, the outcome table, the turns, the approvals, the event log and
// the chunk assembler (channel_parts.h). A new connection resets it. The
// program's channel is the one of its SmartControl (smart_control.h); a test
// builds its own.
//
// JSON from Codex is read leniently (a key of the wrong type is absent, texts
// trimmed, blank texts missing); JSON written here is compact with sorted keys.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"
#include "smart_control/control_state.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

using foundation::Json;

struct SmartControlClientState {
  std::string client_id;
  std::string stream_id;
  std::uint64_t next_seq_id = 1;
  bool initialized = false;
  std::string cursor;
  std::string last_pong_status;
  std::uint64_t last_initialize_id = 0;
  std::string active_thread_id;
};

struct SmartControlEvent {
  std::string received_at;
  std::string event_type;
  std::string message_id;
  std::string method;
  std::string raw_preview;
};

struct SmartControlApproval {
  std::string request_id;
  std::string method;
  std::string title;
  std::string body;
  std::vector<std::string> options;
  std::string received_at;
  std::string raw_preview;
  // The JSON-RPC id exactly as received, echoed in the answer; none when the
  // request had no `id` of its own.
  std::optional<Json> reply_id;
};

foundation::OrderedJson to_json(const SmartControlClientState& state);
foundation::OrderedJson to_json(const SmartControlEvent& event);
foundation::OrderedJson to_json(const SmartControlApproval& approval);
Json json_array_from_approvals(const std::vector<SmartControlApproval>& approvals);

// The write side of one channel connection.
class ChannelWriter {
 public:
  virtual ~ChannelWriter() = default;
  // One whole text frame. With `wait` the call returns once the frame is
  // written (error: the cause, after which the connection is closed);
  // without, it queues the frame and returns (a channel thread's own sends).
  virtual Status send_text(std::string text, bool wait) = 0;
};

// Marks the calling thread as one that reads a channel: its sends queue and
// never wait, so a connection never waits on itself.
class ChannelThreadScope {
 public:
  ChannelThreadScope();
  ~ChannelThreadScope();
  ChannelThreadScope(const ChannelThreadScope&) = delete;
  ChannelThreadScope& operator=(const ChannelThreadScope&) = delete;

 private:
  bool previous_;
};

Json build_ack_message(const std::string& client_id, const std::string& stream_id,
                       std::uint64_t seq_id, std::optional<std::uint64_t> segment_id);

std::optional<Json> inner_message_of(const Json& message);
std::string message_method_of(const Json& message);
// The first 800 characters, "…" appended when there were more.
std::string preview_of(std::string_view text);
std::string compact_json(const Json& value);
// The first of `keys` whose value is a string not blank after trimming, trimmed.
std::string first_usable_text(const Json& value, std::initializer_list<std::string_view> keys);

std::optional<std::uint64_t> rpc_id_of(const Json& message);
std::string delta_text_of(const Json& message);
std::string reply_text_of(const Json& message);
std::string error_text_of(const Json& message);

SmartControlClientState new_protocol_client_state();

struct RpcReply {
  std::string text;
  std::string error;
};

class ChannelClient;
class RpcOutcomes;
class TurnTable;
class ApprovalQueue;
class EventLog;

namespace internal {
struct ChannelState;
}

// Codex's one channel: the writer of the current connection, the connected
// flag and generation, the inbound envelopes, the waits, and the parts the
// messages go to; it also keeps the status record with its cache, the
// per-install secret and delivery's request ids. Any thread may call any
// member.
class ControlChannel {
 public:
  explicit ControlChannel(Timings timings = {});
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  Timings timings() const;
  void set_timings_for_tests(const Timings& t);

  // The waits of delivering a message over this channel and its fallbacks
  // (delivery.h), with the real clock and sleep where the record has none.
  DeliveryTimings delivery_timings() const;
  void set_delivery_timings_for_tests(const DeliveryTimings& t);
  // Delivery's next request id (1, 2, ...; it stays at the last).
  std::uint64_t next_request_id();
  // The desktop-app route's record of the thread it opened last: the pause
  // to wait after opening `thread_id` at `now` (the short `same` one when it
  // was the last, opened less than `window` before), recorded as the last.
  std::chrono::milliseconds open_thread_pause(const std::string& thread_id,
                                              std::chrono::milliseconds now,
                                              const DeliveryTimings& t);
  void thread_opened(const std::string& thread_id, std::chrono::milliseconds now);

  // Whether Codex holds the channel, and the number of its latest session.
  std::atomic<bool>& connected();
  std::atomic<std::uint64_t>& generation();

  // Makes `writer` the current channel of session `generation`.
  void install_writer(std::shared_ptr<ChannelWriter> writer, std::uint64_t generation);
  // Empties the slot when it still holds session `generation`'s writer.
  void remove_writer(std::uint64_t generation);
  // Empties the slot and returns once no sender is still using its writer.
  void detach_writer();

  // The parts the channel is made of (channel_parts.h).
  ChannelClient& client();
  RpcOutcomes& outcomes();
  TurnTable& turns();
  ApprovalQueue& approvals();
  EventLog& events();

  // A fresh client identity, and the turn and chunk tables emptied.
  void reset();
  // Errors: "序列化协议消息失败: {}", "高级控制通道未连接", "发送 WebSocket 文本帧失败: {}".
  Status send(const Json& message);

  // One complete text message read from the channel.
  void handle_server_message(std::string_view text);
  // Chunk assemblies currently held (for tests and the caps).
  std::size_t chunk_assembly_count_for_tests();

  // Errors: "审批请求 ID 为空", "审批请求缺少可回复的 ID", the send's error.
  Status submit_approval(std::string_view request_id, std::string_view decision);

  // The debug view: connected, pendingCount, lastEvent, events, client, approvals.
  foundation::OrderedJson debug_view();

  void record_status(const SmartControlProbeResult& result);
  // The stored record while it is fresh (younger than the cache wait).
  std::optional<SmartControlProbeResult> fresh_status();
  void reset_status_cache();

  // 64 lower-case hex characters, made once per install and kept in the
  // credential store (account "local-control-secret"); held in memory from
  // the first call on. Without any working store it lives in memory only.
  std::string secret();
  // Forgets the held secret: the next call reads the store again.
  void forget_secret_for_tests();
  // "<working URL>/<secret>/backend-api", what Codex's chatgpt_base_url holds.
  std::string backend_url(std::string_view configured_url);

 private:
  void pass_on(const Json& message);

  std::unique_ptr<internal::ChannelState> state_;
};

}  // namespace lumenhold::smart_control
