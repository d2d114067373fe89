// The mobile remote's bridge as one object: the registry of the chat
// channels it drives, the remote's lifecycle flags, one message queue and
// worker per channel, the seen-id rings, and the route to Codex.
//
// The shell builds the program's one bridge in shell::run, the rooms
// register their channels into it (channels::register_chat_channels), and
// the commands and the setup step are lent it; a test builds its own. The
// queues outlive any one start of the remote, so the program's bridge lives
// as long as the program.
//
// Registry: the bridge (cards, status, lifecycle, dispatch) reaches a
// channel only through it, in registration order, which is the order the
// remote starts, stops and watches them in. An unregistered channel stops
// nothing, counts as not running, and its start and sender fail with a text
// naming the channel.
//
// Dispatch: readers hand each message to enqueue_mobile_message. Every
// channel has one queue, drained in arrival order by one worker thread of
// its own, so a channel handles one message at a time while channels run
// side by side. At most kMaxWaitingMessages wait per channel; one more is
// answered with the busy text (to the owner only) and dropped. A message is
// taken only from the card's owner (`userId`): a bound card without one
// takes the sender of the first one-to-one message. Anyone else's message,
// and any group message while the owner is unknown, is dropped before any
// status report, reply or Codex call. Codex is reached through smart
// control's delivery on the channel the remote's start handed in.
//
// Status: the channels' status lines (set_mobile_channel_status) live in
// the bridge's memory until the next save of the state, and their events go
// to the sink and probe handed to the bridge (report_status_to), and to no
// other bridge's.
//
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "mobile/channel_status.h"
#include "mobile/dispatch.h"
#include "mobile/registry.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {
class CardStatusLines;
}

namespace lumenhold::smart_control {
class ControlChannel;
}

namespace lumenhold::mobile {

class MobileBridge {
 public:
  MobileBridge();
  // Ends the queue workers (each after the message in its hands). Whatever
  // else runs on the bridge (a remote's start worker or watchdog, a room's
  // reader) must have ended: the program never destroys its bridge.
  ~MobileBridge();
  MobileBridge(const MobileBridge&) = delete;
  MobileBridge& operator=(const MobileBridge&) = delete;

  // Registers a channel, replacing one of the same key in its place; a new
  // key is appended.
  void register_channel(ChannelDescriptor descriptor);
  // The channel's descriptor (the registry's copy at the call), or nullptr.
  std::shared_ptr<const ChannelDescriptor> find_channel(std::string_view key) const;
  // The registered keys, in registration order.
  std::vector<std::string> registered_channels() const;
  // The user's name of a registered channel; other names unchanged.
  std::string channel_label(std::string_view channel) const;

  // Replaces (or, with an empty value, empties) a registered channel's
  // connection. Other names are ignored. The running flag stays as it is.
  void install_channel_connection_for_tests(std::string_view channel, ChannelConnection connection);
  // The registered channel's running flag; nullptr for any other name.
  RunningFlag* connection_flag(std::string_view channel) const;
  bool connection_running(std::string_view channel) const;
  // Error of an empty connection: "{label}连接尚未接入".
  Status start_channel_connection(std::string_view channel, const MobileChannelBinding& card);
  void stop_channel_connection(std::string_view channel);
  void clear_channel_work(std::string_view channel);
  // Error of an empty sender: "{label}通道尚未接入消息发送".
  Status send_channel_reply(std::string_view channel, const MobileChannelBinding& card,
                            const foundation::Json& message, std::string_view text);

  LifecycleFlags& lifecycle_flags() { return flags_; }

  // Where this bridge's status events go from now on; the shell hands its
  // pages' sink and smart control's probe at start-up and takes them back at
  // exit. Until then, and after, the events go nowhere.
  void report_status_to(ChannelStatusReports reports);
  // The sink and probe handed in last; nullptr before any.
  std::shared_ptr<const ChannelStatusReports> status_reports() const;
  // The status lines of this bridge's channels, lent to the toolbox store
  // while the bridge lives (set_mobile_channel_status keeps them).
  codex_toolbox::CardStatusLines& card_status_lines() const { return *status_lines_; }

  // The ring of one channel (a channel that drops re-deliveries asks for its
  // own); it lives as long as the bridge.
  SeenIdRing& seen_message_ids(std::string_view channel);

  // One message of a registered channel. Success also for a message dropped
  // by the rules (empty, repeated, not from the owner) and for an
  // unregistered channel. Errors: the card and binding texts of the channel,
  // "Codex 执行失败：{}", the sender's text after the channel's `send_failed`.
  Status dispatch_channel_message(std::string_view channel, const foundation::Json& message);
  // Runs the dispatcher and reports an error on the card with the channel's
  // failure headline.
  void mobile_message_worker(std::string_view channel, const foundation::Json& message);
  // Queues a message of a registered channel (other names are logged and
  // dropped). Returns at once.
  void enqueue_mobile_message(std::string_view channel, foundation::Json message);
  // True once the channel's queue is empty and its worker idle, false when
  // the time ran out first.
  bool wait_mobile_queue_idle_for_tests(std::string_view channel,
                                        std::chrono::milliseconds timeout);

  // Messages reach Codex over `channel` from now on; the remote's start and
  // start-up restore hand in their smart control's. The channel must outlive
  // every message handled until forget_message_channel_for_tests (the program's is
  // never destroyed). Before any, a message fails with "高级控制通道尚未启动".
  void deliver_messages_through(smart_control::ControlChannel& channel);
  // Drops `channel` when it is the one messages go to (a test's, before it
  // ends).
  void forget_message_channel_for_tests(smart_control::ControlChannel& channel);

 private:
  friend class ScopedCodexDelivery;
  struct Queue;     // dispatch.cpp: one channel's queue and worker
  struct Dispatch;  // dispatch.cpp: queues, rings, the Codex route

  Result<std::string> ask_codex(const std::string& thread_id, const std::string& text,
                                const std::string& cwd);
  Status deliver(const ChannelDescriptor& t, const foundation::Json& message,
                 const std::string& text);
  void answer_overflow(const ChannelDescriptor& t, const foundation::Json& message);
  Queue* queue_of(std::string_view channel);
  void drain(std::string channel, Queue* q);

  mutable std::mutex registry_mutex_;
  std::vector<std::shared_ptr<const ChannelDescriptor>> channels_;  // registration order
  LifecycleFlags flags_;
  mutable std::mutex reports_mutex_;
  std::shared_ptr<const ChannelStatusReports> reports_;
  std::shared_ptr<codex_toolbox::CardStatusLines> status_lines_;
  std::unique_ptr<Dispatch> dispatch_;
};

}  // namespace lumenhold::mobile
