// What a ControlChannel holds, shared by the protocol files: the client
// identity and counters, the turns in progress, the chunk assemblies of
// inbound messages (reset() empties these three), the writer slot, the event
// log, the outcome table, the approvals, the status cache and the secret.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "smart_control/protocol.h"

namespace lumenhold::smart_control::internal {

inline constexpr std::uint64_t kAllAssembliesBytes = 128ull * 1024 * 1024;
inline constexpr std::size_t kMaxAssemblies = 32;

struct ClientSlot {
  std::mutex mutex;
  std::optional<SmartControlClientState> state;
  SmartControlClientState& get() {
    if (!state) state = new_protocol_client_state();
    return *state;
  }
};

struct TurnBuffer {
  std::vector<std::string> deltas;
  std::string text;
  std::string error;
};

struct Turns {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, TurnBuffer> buffers;
  // A turn Codex accepted without its reply: turn id -> the request waiting on it.
  std::unordered_map<std::string, std::uint64_t> accepted;
};

struct ChunkAssembly {
  std::string data;
  std::uint64_t segment_count = 0;
  std::uint64_t message_size_bytes = 0;
  std::uint64_t next_segment_id = 0;
  std::uint64_t order = 0;
};

struct Chunks {
  std::mutex mutex;
  std::map<std::string, ChunkAssembly> table;
  std::uint64_t held_bytes = 0;
  std::uint64_t next_order = 0;

  void remove(std::map<std::string, ChunkAssembly>::iterator it) {
    held_bytes -= it->second.data.size();
    table.erase(it);
  }
  // Drops the oldest assemblies other than `keep` until `extra` more bytes
  // and, when `adding`, one more entry fit.
  void make_room(const std::string& keep, std::uint64_t extra, bool adding) {
    while (!table.empty()) {
      const bool too_many = adding && table.size() >= kMaxAssemblies;
      const bool too_big = held_bytes + extra > kAllAssembliesBytes;
      if (!too_many && !too_big) return;
      auto oldest = table.end();
      for (auto it = table.begin(); it != table.end(); ++it)
        if (it->first != keep && (oldest == table.end() || it->second.order < oldest->second.order))
          oldest = it;
      if (oldest == table.end()) return;
      remove(oldest);
    }
  }
};

struct WriterSlot {
  std::mutex write_mutex;  // the channel write lock: one waiting sender at a time
  std::mutex slot_mutex;   // guards the pointer only
  std::shared_ptr<ChannelWriter> writer;
  std::uint64_t generation = 0;
};

inline constexpr std::size_t kEventLogSize = 80;

struct EventLog {
  std::mutex last_mutex;
  std::optional<SmartControlEvent> last;
  std::mutex log_mutex;
  std::deque<SmartControlEvent> log;
};

struct RpcOutcome {
  std::string text;
  std::string error;
  bool done = false;
};

struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::uint64_t, RpcOutcome> table;
};

struct Approvals {
  std::mutex mutex;
  std::deque<SmartControlApproval> list;
};

struct StatusCache {
  std::mutex mutex;
  std::optional<SmartControlProbeResult> record;
  std::atomic<std::uint64_t> time{0};
};

struct ChannelState {
  std::mutex timings_mutex;
  Timings timings;
  DeliveryTimings delivery_timings;  // under timings_mutex

  // Delivery's request ids, and the thread the desktop app opened last with
  // when.
  std::mutex delivery_mutex;
  std::uint64_t next_request_id = 1;
  std::optional<std::pair<std::string, std::chrono::milliseconds>> last_opened;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> generation{0};
  ClientSlot client;
  Turns turns;
  Chunks chunks;
  WriterSlot writer;
  EventLog events;
  Outcomes outcomes;
  Approvals approvals;
  StatusCache status;
  std::mutex secret_mutex;
  std::string secret;
};

}  // namespace lumenhold::smart_control::internal
