// What a ControlChannel holds, shared by the protocol files: its parts, the
// chunk assemblies of inbound messages, the writer slot, the status cache and
// the secret.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "smart_control/channel_parts.h"
#include "smart_control/protocol.h"

namespace lumenhold::smart_control::internal {

inline constexpr std::uint64_t kAllAssembliesBytes = 128ull * 1024 * 1024;
inline constexpr std::size_t kMaxAssemblies = 32;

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
  ChannelClient client;
  RpcOutcomes outcomes;
  TurnTable turns{outcomes, client};
  Chunks chunks;
  WriterSlot writer;
  EventLog events;
  ApprovalQueue approvals;
  StatusCache status;
  std::mutex secret_mutex;
  std::string secret;
};

}  // namespace lumenhold::smart_control::internal
