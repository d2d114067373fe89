// The objects a ControlChannel is made of, each with its own lock: the
// client identity and counters, the outcome table a sender waits on, the
// turns that join a streamed reply into an outcome, Codex's approval
// requests, the protocol event log and the chunked messages being joined.
// The channel owns one of each (protocol.h); a test may build a part alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "smart_control/protocol.h"

namespace lumenhold::smart_control {

// The client identity and counters of the current connection.
class ChannelClient {
 public:
  SmartControlClientState snapshot();
  // A fresh identity, as a new connection starts with.
  void reset();
  void set_last_initialize_id(std::uint64_t id);
  // After a successful initialize answer: deliveries send turn/start only.
  void mark_initialized();
  // initialize's answer to request `id`: initialized when it answers the
  // last initialize sent, and the cursor it names kept.
  void record_initialize_answer(std::uint64_t id, const Json& result);
  void record_pong_status(const std::string& status);
  // The ids an envelope from Codex names, where they are not blank.
  void adopt_ids(std::string_view client_id, std::string_view stream_id);
  // A client message with the next sequence number, and the ping.
  Json wrap(const Json& message);
  Json ping();

 private:
  SmartControlClientState& state();  // under mutex_

  std::mutex mutex_;
  std::optional<SmartControlClientState> state_;
};

// Where a sender waits for its request's outcome: registered, stored by the
// reader, taken once by the waiter.
class RpcOutcomes {
 public:
  void register_pending(std::uint64_t id);
  void store(std::uint64_t id, std::string text, std::string error);
  std::optional<RpcReply> wait(std::uint64_t id, std::chrono::milliseconds limit);
  std::size_t pending_count();

 private:
  struct Outcome {
    std::string text;
    std::string error;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::uint64_t, Outcome> table_;
};

// Turn events joined into the outcome their sender waits for, also for a
// turn Codex accepted and answers later under the turn's own id.
class TurnTable {
 public:
  TurnTable(RpcOutcomes& outcomes, ChannelClient& client) : outcomes_(outcomes), client_(client) {}
  TurnTable(const TurnTable&) = delete;
  TurnTable& operator=(const TurnTable&) = delete;

  void handle(const Json& message);
  void clear();

 private:
  struct Buffer {
    std::vector<std::string> deltas;
    std::string text;
    std::string error;
  };
  void feed(std::uint64_t id, const Json& message, bool finished);

  RpcOutcomes& outcomes_;
  ChannelClient& client_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Buffer> buffers_;
  // A turn Codex accepted without its reply: turn id -> the request waiting on it.
  std::unordered_map<std::string, std::uint64_t> accepted_;
};

// Codex's approval requests, recognised in any message; the last 20 are kept.
class ApprovalQueue {
 public:
  // Keeps `message` when it is an approval request.
  void record(const Json& message);
  std::vector<SmartControlApproval> pending();
  // The id `request_id` is answered with: the request's own as Codex sent
  // it, or the text itself (as a number where it is one) for a request not
  // listed. Errors: "审批请求 ID 为空", "审批请求缺少可回复的 ID".
  Result<Json> answer_id(std::string_view request_id);
  void remove(std::string_view request_id);

 private:
  std::mutex mutex_;
  std::deque<SmartControlApproval> list_;
};

// The last 80 frames either way, and the last one alone.
class EventLog {
 public:
  void record(SmartControlEvent event);
  std::optional<SmartControlEvent> last();
  std::vector<SmartControlEvent> list();

 private:
  std::mutex last_mutex_;
  std::optional<SmartControlEvent> last_;
  std::mutex log_mutex_;
  std::deque<SmartControlEvent> log_;
};

// Codex's chunked server messages joined again: at most 32 assemblies and
// 128 MiB held together (the oldest other one dropped to make room). A
// message of more than 1024 segments or 100 MiB is not taken; a chunk out
// of order, of another count or size, or overfilling its message drops its
// assembly.
class ChunkAssembler {
 public:
  // One server_message_chunk envelope of message `seq_id` from the ids
  // given: the whole message once its last segment is in, else nothing.
  std::optional<std::string> add(const Json& envelope, const std::string& client_id,
                                 const std::string& stream_id, std::uint64_t seq_id);
  void clear();
  // The assemblies held.
  std::size_t count();

 private:
  struct Assembly {
    std::string data;
    std::uint64_t segment_count = 0;
    std::uint64_t message_size_bytes = 0;
    std::uint64_t next_segment_id = 0;
    std::uint64_t order = 0;
  };
  using Table = std::map<std::string, Assembly>;
  void remove(Table::iterator it);
  // Drops the oldest assemblies other than `keep` until `extra` more bytes
  // and, when `adding`, one more entry fit.
  void make_room(const std::string& keep, std::uint64_t extra, bool adding);

  std::mutex mutex_;
  Table table_;
  std::uint64_t held_bytes_ = 0;
  std::uint64_t next_order_ = 0;
};

}  // namespace lumenhold::smart_control
