// Inbound messages: what the bridge's dispatch (bridge.h) is built from, from
// a channel's reader to Codex and back to the chat: the bounds, the seen-id
// ring a channel drops re-deliveries with, and the Codex a test puts in
// place.
//
// What differs between channels (texts, the sender's member, how the text
// is read) comes from the channel's descriptor (registry.h); Codex is
// reached through smart control's delivery (smart_control/delivery.h).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::mobile {

class MobileBridge;

inline constexpr std::size_t kMaxWaitingMessages = 32;
inline constexpr std::size_t kSeenMessageIds = 512;
inline constexpr const char* kCodexBusyText = "Codex 当前未完成本次请求，请稍后重试。";

// The ids of recently seen messages of one channel, oldest first.
class SeenIdRing {
 public:
  // True when `id` was seen before (the message is a re-delivery); else it is
  // recorded, the oldest pushed out past kSeenMessageIds. "" is never seen.
  bool duplicate(std::string_view id);

 private:
  std::mutex mutex_;
  std::deque<std::string> ids_;
};

bool duplicate_message_id(SeenIdRing& ring, std::string_view id);

// Codex: hands a text to a thread as a new turn and waits for the reply
// (minutes).
using CodexDeliveryFn = std::function<Result<std::string>(
    const std::string& thread_id, const std::string& text, const std::string& cwd)>;

// Tests only: the bridge's Codex is `fn` instead of smart control's delivery
// for the lifetime of the object, which must not outlive the bridge.
class ScopedCodexDelivery {
 public:
  ScopedCodexDelivery(MobileBridge& bridge, CodexDeliveryFn fn);
  ~ScopedCodexDelivery();
  ScopedCodexDelivery(const ScopedCodexDelivery&) = delete;
  ScopedCodexDelivery& operator=(const ScopedCodexDelivery&) = delete;

 private:
  MobileBridge& bridge_;
  CodexDeliveryFn previous_;
};

}  // namespace lumenhold::mobile
