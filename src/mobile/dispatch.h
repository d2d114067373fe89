// Inbound messages: from a channel's reader to Codex and back to the chat.
//
// Readers hand each message to enqueue_mobile_message. Every channel has one
// queue, drained in arrival order by one worker thread of its own, so a
// channel handles one message at a time while channels run side by side. At
// most kMaxWaitingMessages wait per channel; one more is answered with the
// busy text (to the owner only) and dropped.
//
// A message is taken only from the card's owner (`userId`): a bound card
// without one takes the sender of the first one-to-one message. Anyone
// else's message, and any group message while the owner is unknown, is
// dropped before any status report, reply or Codex call.
//
// What differs between channels (texts, the sender's member, how the text
// is read) comes from the channel's descriptor (registry.h); Codex is
// reached through smart control's delivery (smart_control/delivery.h) on the
// channel the remote's start handed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::smart_control {
class ControlChannel;
}

namespace lumenhold::mobile {

inline constexpr std::size_t kMaxWaitingMessages = 32;
inline constexpr std::size_t kSeenMessageIds = 512;
inline constexpr const char* kCodexBusyText = "Codex 当前未完成本次请求，请稍后重试。";

// The ids of recently seen messages of one channel, oldest first.
class SeenIdRing {
 public:
  // True when `id` was seen before (the message is a re-delivery); else it is
  // recorded, the oldest pushed out past kSeenMessageIds. "" is never seen.
  bool duplicate(std::string_view id);
  void clear();

 private:
  std::mutex mutex_;
  std::deque<std::string> ids_;
};

bool duplicate_message_id(SeenIdRing& ring, std::string_view id);
// The ring of one channel (a channel that drops re-deliveries asks for its
// own); it lives as long as the program.
SeenIdRing& seen_message_ids(std::string_view channel);
// Tests only: forget every seen id, as at program start.
void reset_seen_message_ids_for_tests();

// One message of a registered channel. Success also for a message dropped
// by the rules (empty, repeated, not from the owner) and for an unregistered
// channel. Errors: the card and binding texts of the channel, "Codex
// 执行失败：{}", the sender's text after the channel's `send_failed`.
Status dispatch_channel_message(std::string_view channel, const foundation::Json& message);

// Runs the dispatcher and reports an error on the card with the channel's
// failure headline.
void mobile_message_worker(std::string_view channel, const foundation::Json& message);

// Queues a message of a registered channel (other names are logged and
// dropped). Returns at once.
void enqueue_mobile_message(std::string_view channel, foundation::Json message);

// True once the channel's queue is empty and its worker idle, false when the
// time ran out first.
bool wait_mobile_queue_idle(std::string_view channel, std::chrono::milliseconds timeout);

// Codex: hands a text to a thread as a new turn and waits for the reply
// (minutes).
using CodexDeliveryFn = std::function<Result<std::string>(
    const std::string& thread_id, const std::string& text, const std::string& cwd)>;
// Messages reach Codex over `channel` from now on; the remote's start and
// start-up restore hand in their smart control's. The channel must outlive
// every message handled until forget_message_channel (the program's is never
// destroyed). Before any, a message fails with "高级控制通道尚未启动".
void deliver_messages_through(smart_control::ControlChannel& channel);
// Drops `channel` when it is the one messages go to (a test's, before it ends).
void forget_message_channel(smart_control::ControlChannel& channel);

// Tests only: Codex is `fn` instead of smart control's delivery for the
// lifetime of the object.
class ScopedCodexDelivery {
 public:
  explicit ScopedCodexDelivery(CodexDeliveryFn fn);
  ~ScopedCodexDelivery();
  ScopedCodexDelivery(const ScopedCodexDelivery&) = delete;
  ScopedCodexDelivery& operator=(const ScopedCodexDelivery&) = delete;

 private:
  CodexDeliveryFn previous_;
};

}  // namespace lumenhold::mobile
