// What a ControlChannel holds, shared by the protocol files: its parts, the
// writer slot, and the small records only the channel itself reads (the
// status cache, the secret, delivery's ids and last opened thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "smart_control/channel_parts.h"
#include "smart_control/protocol.h"

namespace lumenhold::smart_control::internal {

struct WriterSlot {
  std::mutex write_mutex;  // the channel write lock: one waiting sender at a time
  std::mutex slot_mutex;   // guards the pointer only
  std::shared_ptr<ChannelWriter> writer;
  std::uint64_t generation = 0;
};

// The last status probe's record, and when it was taken (0: none or
// forgotten).
class StatusCache {
 public:
  void record(const SmartControlProbeResult& result);
  // The record while younger than `limit`.
  std::optional<SmartControlProbeResult> fresh(std::chrono::milliseconds limit);
  void reset() { time_.store(0); }

 private:
  std::mutex mutex_;
  std::optional<SmartControlProbeResult> record_;
  std::atomic<std::uint64_t> time_{0};
};

// The per-install secret, from the credential store (or made) on first use
// and held from then on.
class LocalSecret {
 public:
  std::string get();
  void forget();

 private:
  std::mutex mutex_;
  std::string secret_;
};

// Delivery's request ids, and the thread the desktop app opened last with
// when.
class DeliveryRecord {
 public:
  std::uint64_t next_request_id();
  std::chrono::milliseconds open_thread_pause(const std::string& thread_id,
                                              std::chrono::milliseconds now,
                                              const DeliveryTimings& t);
  void thread_opened(const std::string& thread_id, std::chrono::milliseconds now);

 private:
  std::mutex mutex_;
  std::uint64_t next_request_id_ = 1;
  std::optional<std::pair<std::string, std::chrono::milliseconds>> last_opened_;
};

struct ChannelState {
  std::mutex timings_mutex;
  Timings timings;
  DeliveryTimings delivery_timings;  // under timings_mutex
  DeliveryRecord delivery;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> generation{0};
  ChannelClient client;
  RpcOutcomes outcomes;
  TurnTable turns{outcomes, client};
  ChunkAssembler chunks;
  WriterSlot writer;
  EventLog events;
  ApprovalQueue approvals;
  StatusCache status;
  LocalSecret secret;
};

}  // namespace lumenhold::smart_control::internal
