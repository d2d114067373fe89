/*
 * Carries a chat message to Codex and the reply back. enqueue_mobile_message puts it in the
 * channel's queue; the queue's single worker runs drain, which goes through mobile_message_worker
 * and dispatch_channel_message to deliver, so the messages of one channel are handled one after
 * another. deliver checks owner and binding against the cards CardMemory holds, which every
 * reported save of the store replaces. A failure travels back up as a Status and becomes the
 * card's status line. The destructor has to stop and join the workers before the shared state goes
 * away.
 */
#include "mobile/dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "codex_toolbox/state_store.h"
#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/bridge.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/platform_requests.h"
#include "mobile/registry.h"
#include "smart_control/delivery.h"

namespace lumenhold::mobile {

using foundation::Json;

namespace {

using Channel = std::shared_ptr<const ChannelDescriptor>;

}  // namespace

// One queue per channel with its worker, which the bridge's end stops.
struct MobileBridge::Queue {
  // Guards the three members below it up to `closing`, and the starting of `worker`.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Json> waiting;
  // Set from taking a message until its handling ends: an empty `waiting` alone does not mean
  // idle.
  bool busy = false;
  bool closing = false;
  std::thread worker;  // started with the first message
};

namespace {

bool blank(std::string_view text) { return foundation::trim(text).empty(); }

void log_channel(const ChannelDescriptor& t, const std::string& rest) {
  foundation::log_info("[mobile-control][" + t.key + "] " + rest);
}

std::string masked(std::string_view sender) {
  const std::string m = foundation::mask_key_for_status(sender);
  return m.empty() ? "(none)" : m;
}

// Makes `sender` the owner of the channel's card if it still has none; the
// owner afterwards.
std::string claim_owner(const ChannelDescriptor& t, const std::string& sender) {
  // Looks at the card again inside the update, because the caller's copy may be older than the
  // store. Of two senders claiming at once, the second finds the first one's id and gets that
  // back. Stays empty when the channel has no card, which the caller treats as a refusal.
  std::string owner;
  (void)codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, t.key);
    if (!card) return Err("no card");  // nothing to save
    if (blank(card->user_id)) {
      card->user_id = sender;
      card->updated_at = foundation::now_millis_string();
      owner = sender;
      return Ok();
    }
    owner = foundation::trim(card->user_id);
    return Err("owner already set");  // nothing to save
  });
  return owner;
}

// Whether the card's owner sent the message. With no owner yet, a one-to-one
// message passes; on a bound card its sender becomes the owner.
bool admit_sender(const ChannelDescriptor& t, const Json& message, MobileChannelBinding& card) {
  // Example: on a card owned by "u1" a message from "u2" is dropped and one from "u1" passes, in a
  // group too. On a card without an owner, a group message or one without a sender id is dropped.
  const std::string sender = json_first_text_field(message, {t.sender_key});
  const std::string owner = foundation::trim(card.user_id);
  if (!owner.empty()) {
    if (sender == owner) return true;
    log_channel(t, "dropped message: sender is not the channel owner, sender=" + masked(sender));
    return false;
  }
  if (!(t.one_to_one && t.one_to_one(message)) || sender.empty()) {
    log_channel(
        t, "dropped message: group message while the owner is unknown, sender=" + masked(sender));
    return false;
  }
  // Such a card must not gain an owner from a stray message, so nothing is claimed here; deliver
  // then answers with `not_bound`.
  if (!card.enabled || blank(card.thread_id)) return true;  // rejected next, reaches nobody
  const std::string now_owner = claim_owner(t, sender);
  if (now_owner != sender) {
    log_channel(t, "dropped message: sender is not the channel owner, sender=" + masked(sender));
    return false;
  }
  // Changes only the caller's copy, which the reply is sent with; claim_owner has dealt with the
  // stored card.
  card.user_id = sender;
  log_channel(t, "owner set to the first one-to-one sender: sender=" + masked(sender));
  return true;
}

}  // namespace

struct MobileBridge::Dispatch {
  // What a message needs of the toolbox state, kept from the store's saves so
  // that no message reads or decrypts the file: the cards (as a load completes
  // them) and the synced threads, with the data directory they are of. Before
  // any save, and after a move of the data directory, the next message loads
  // it once.
  class CardMemory {
   public:
    // The mutex is released during the load: saved() takes it while holding the store's lock, so
    // keeping it across a load that needs that lock could deadlock. The save counter makes up for
    // the gap. Example: it reads 3 before the load and a save makes it 4 meanwhile; the loaded
    // state is then not kept, and the caller gets the saved one if it is of the same folder.
    std::shared_ptr<const ToolboxState> current() {
      const std::filesystem::path dir = foundation::data_dir();
      std::uint64_t saves = 0;
      {
        std::lock_guard lock(mutex_);
        if (held_ && dir_ == dir) return held_;
        saves = saves_;
      }
      auto loaded = std::make_shared<const ToolboxState>(kept(codex_toolbox::load_toolbox_state()));
      std::lock_guard lock(mutex_);
      // A save meanwhile is newer than this load.
      if (saves_ == saves) {
        held_ = loaded;
        dir_ = dir;
      }
      return held_ && dir_ == dir ? held_ : loaded;
    }

    // On the saving thread, under the store's lock: data_dir() is the folder
    // the state was just written to.
    void saved(const ToolboxState& state) {
      // The copy is made before locking, so readers of the cards wait only for the swap.
      auto next = std::make_shared<const ToolboxState>(kept(state));
      std::filesystem::path dir = foundation::data_dir();
      std::lock_guard lock(mutex_);
      held_ = std::move(next);
      dir_ = std::move(dir);
      // Tells a load running right now that its result is out of date.
      ++saves_;
    }

   private:
    // Only these two members are filled; the rest of the ToolboxState keeps its defaults, so code
    // using current() must not read anything else from it.
    static ToolboxState kept(const ToolboxState& state) {
      ToolboxState out;
      out.mobile_channels = state.mobile_channels;
      codex_toolbox::normalize_channel_cards(out.mobile_channels);
      out.synced_codex_threads = state.synced_codex_threads;
      return out;
    }

    // Guards the three members below, which change together.
    std::mutex mutex_;
    std::shared_ptr<const ToolboxState> held_;
    std::filesystem::path dir_;
    std::uint64_t saves_ = 0;
  };

  // The cards, and the store's watch that keeps them (it holds them too, so
  // a save told while the bridge ends finds them alive).
  std::shared_ptr<CardMemory> cards = std::make_shared<CardMemory>();
  // Has to stay declared after `cards`: members are initialized in declaration order, and this
  // initializer copies that pointer.
  std::shared_ptr<const codex_toolbox::ToolboxSaveWatch> watch =
      std::make_shared<const codex_toolbox::ToolboxSaveWatch>(
          [cards = cards](const ToolboxState& saved) { cards->saved(saved); });

  // Where Codex is reached: a test's fake, else the channel of the smart
  // control the remote was last started with.
  std::mutex route_mutex;
  CodexDeliveryFn fake;
  // Borrowed, not owned; null until deliver_messages_through is called.
  smart_control::ControlChannel* channel = nullptr;

  std::mutex queues_mutex;
  // The queues are held by pointer and not erased while the bridge lives, so the Queue* that
  // queue_of returns stays valid after this mutex is released, even when the map grows.
  std::map<std::string, std::unique_ptr<Queue>, std::less<>> queues;  // made on first use

  std::mutex rings_mutex;
  std::map<std::string, std::unique_ptr<SeenIdRing>, std::less<>> rings;
};

Result<std::string> MobileBridge::ask_codex(const std::string& thread_id, const std::string& text,
                                            const std::string& cwd) {
  CodexDeliveryFn fake;
  smart_control::ControlChannel* channel = nullptr;
  {
    // Both are copied and the lock is dropped before the call: Codex can take minutes, and a
    // change of route must not wait for it. A message already under way therefore finishes on the
    // route it began with.
    std::lock_guard lock(dispatch_->route_mutex);
    fake = dispatch_->fake;
    channel = dispatch_->channel;
  }
  if (fake) return fake(thread_id, text, cwd);
  if (!channel) return Err("高级控制通道尚未启动");
  return smart_control::deliver_prompt(*channel, thread_id, text, cwd);
}

// The common road of a message whose text was taken: card, owner, binding,
// Codex, reply.
Status MobileBridge::deliver(const ChannelDescriptor& t, const Json& message,
                             const std::string& text) {
  // Holding the pointer keeps this state alive and unchanged for the whole message, however many
  // saves replace it meanwhile.
  const std::shared_ptr<const ToolboxState> held = dispatch_->cards->current();
  const ToolboxState& state = *held;
  const MobileChannelBinding* found =
      codex_toolbox::find_channel_card(state.mobile_channels, t.key);
  if (!found) return Err(t.texts.no_card);
  MobileChannelBinding card = *found;  // this message keeps this copy
  // A dropped message counts as handled, so a stranger's text leaves no failure on the card.
  if (!admit_sender(t, message, card)) return Ok();
  if (!card.enabled || blank(card.thread_id)) {
    if (t.logs_steps)
      log_channel(t, std::string("rejected: channel disabled or no thread bound (enabled=") +
                         (card.enabled ? "true" : "false") + ", thread_id='" + card.thread_id +
                         "')");
    return Err(t.texts.not_bound);
  }
  // The card's thread id is not enough: the thread must still be among the candidates, which also
  // supply its working directory.
  const std::vector<CodexThreadRecord> threads = binding_candidate_threads(state);
  auto thread = std::find_if(threads.begin(), threads.end(),
                             [&](const CodexThreadRecord& r) { return r.id == card.thread_id; });
  if (thread == threads.end()) {
    if (t.logs_steps)
      log_channel(t, "rejected: bound thread not in synced list (binding.thread_id='" +
                         card.thread_id + "')");
    return Err(t.texts.thread_missing);
  }
  if (t.logs_steps)
    log_channel(t, "dispatching to codex: thread_id=" + thread->id +
                       ", thread_name=" + thread->thread_name + ", cwd=" + thread->cwd);
  set_mobile_channel_status(*this, t.key, t.texts.received, "", StatusEvent::kLine);

  auto reply = ask_codex(thread->id, text, thread->cwd);
  // The chat gets only the general busy text, while the cause goes to the status line through the
  // returned error. Whether the busy text arrived is ignored, since Codex's failure is the one to
  // report.
  if (!reply) {
    (void)send_channel_reply(t.key, card, message, kCodexBusyText);
    return Err("Codex 执行失败：" + reply.error());
  }
  // A channel whose `replied` text is empty skips this step and goes straight on to sending.
  if (!t.texts.replied.empty()) {
    if (t.logs_steps)
      log_channel(t, "codex replied: message_id=" +
                         json_first_text_field(message, {"messageId", "message_id"}) +
                         ", reply_len=" + std::to_string(foundation::char_count(*reply)));
    set_mobile_channel_status(*this, t.key, t.texts.replied, "", StatusEvent::kLine);
  }
  Status sent = send_channel_reply(t.key, card, message, *reply);
  // Codex has already done the turn at this point; the message is not queued again, so only the
  // reply is lost.
  if (!sent) return Err(t.texts.send_failed + sent.error());
  set_mobile_channel_status(*this, t.key, t.texts.synced, "", StatusEvent::kLine);
  return Ok();
}

// The queue is full: the owner hears that Codex is busy; anyone else nothing.
void MobileBridge::answer_overflow(const ChannelDescriptor& t, const Json& message) {
  log_channel(t,
              "queue full (" + std::to_string(kMaxWaitingMessages) + " waiting), message dropped");
  const std::shared_ptr<const ToolboxState> held = dispatch_->cards->current();
  const MobileChannelBinding* card = codex_toolbox::find_channel_card(held->mobile_channels, t.key);
  if (!card) return;
  const std::string owner = foundation::trim(card->user_id);
  // Without a known owner nobody is answered, because a full queue must neither claim a card nor
  // reply to strangers.
  if (owner.empty() || json_first_text_field(message, {t.sender_key}) != owner) return;
  (void)send_channel_reply(t.key, *card, message, kCodexBusyText);
}

// Search and insert share one lock, so of two threads bringing the same new id just one gets
// false. A repeat does not renew an id's place. Example: the 513th distinct id pushes out the
// first, and a re-delivery of that first one then passes as new.
bool SeenIdRing::duplicate(std::string_view id) {
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return true;
  ids_.emplace_back(id);
  if (ids_.size() > kSeenMessageIds) ids_.pop_front();
  return false;
}

bool duplicate_message_id(SeenIdRing& ring, std::string_view id) { return ring.duplicate(id); }

MobileBridge::MobileBridge()
    : status_lines_(std::make_shared<codex_toolbox::CardStatusLines>()),
      dispatch_(std::make_unique<Dispatch>()) {
  codex_toolbox::lend_card_status_lines(status_lines_);
  codex_toolbox::watch_toolbox_saves(dispatch_->watch);
}

MobileBridge::~MobileBridge() {
  // The map's lock is held only to collect the pointers. Every queue is told to close before the
  // first join, so the workers wind down side by side. A message in hand is finished first, which
  // can take as long as Codex does; those still waiting are discarded.
  std::vector<Queue*> queues;
  {
    std::lock_guard lock(dispatch_->queues_mutex);
    for (auto& [channel, q] : dispatch_->queues) queues.push_back(q.get());
  }
  for (Queue* q : queues) {
    {
      // The flag is set under the queue's mutex; otherwise a worker between testing its condition
      // and falling asleep could miss the wake-up, and the join would hang.
      std::lock_guard lock(q->mutex);
      q->closing = true;
    }
    q->changed.notify_all();
  }
  for (Queue* q : queues) {
    // A queue that never got a message has no thread to join.
    if (q->worker.joinable()) q->worker.join();
  }
}

// The reference stays good for the bridge's life: rings are held by pointer and none is erased.
SeenIdRing& MobileBridge::seen_message_ids(std::string_view channel) {
  std::lock_guard lock(dispatch_->rings_mutex);
  auto& rings = dispatch_->rings;
  auto it = rings.find(channel);
  if (it == rings.end())
    it = rings.emplace(std::string(channel), std::make_unique<SeenIdRing>()).first;
  return *it->second;
}

Status MobileBridge::dispatch_channel_message(std::string_view channel, const Json& message) {
  const Channel t = find_channel(channel);
  // Messages that carry no text to take are no failure, so they end in Ok and leave the card's
  // status alone.
  if (!t || !t->take_text) return Ok();
  const std::string text = t->take_text(message);
  if (text.empty()) return Ok();
  return deliver(*t, message, text);
}

void MobileBridge::mobile_message_worker(std::string_view channel, const Json& message) {
  const Channel t = find_channel(channel);
  if (!t) return;
  Status handled = Ok();
  // This runs on the worker thread, where an exception leaving the thread function would end the
  // process; it becomes a failed status instead.
  try {
    handled = dispatch_channel_message(channel, message);
  } catch (const std::exception& e) {
    handled = Err(e.what());
  }
  if (!handled)
    set_mobile_channel_status(*this, t->key, t->texts.failed, handled.error(), StatusEvent::kLine);
}

void MobileBridge::enqueue_mobile_message(std::string_view channel, Json message) {
  const Channel t = find_channel(channel);
  if (!t) {
    foundation::log_info("[mobile-control] message of an unknown channel dropped: " +
                         std::string(channel));
    return;
  }
  Queue* q = queue_of(t->key);
  {
    std::lock_guard lock(q->mutex);
    // Tested and started under the queue's mutex, so two callers cannot start two workers. If the
    // start fails this message is lost, but the next one tries again.
    if (!q->worker.joinable()) {
      try {
        q->worker = std::thread(&MobileBridge::drain, this, t->key, q);
      } catch (const std::system_error& e) {
        log_channel(*t, std::string("message dropped: worker thread not started: ") + e.what());
        return;
      }
    }
    // The bound counts waiting messages only: with one in hand and 32 waiting, 33 are unfinished
    // and the next is turned away.
    if (q->waiting.size() < kMaxWaitingMessages) {
      q->waiting.push_back(std::move(message));
      // Wakes all, because a test waiting for idle shares this condition; waking just one could
      // pick it and leave the worker asleep.
      q->changed.notify_all();
      return;
    }
  }
  // The message is still whole here, as it is moved from only in the branch that returned. The
  // queue's lock is released, so sending the answer does not hold up the worker.
  answer_overflow(*t, message);
}

bool MobileBridge::wait_mobile_queue_idle_for_tests(std::string_view channel,
                                                    std::chrono::milliseconds timeout) {
  if (!find_channel(channel)) return true;
  Queue* q = queue_of(channel);
  std::unique_lock lock(q->mutex);
  return q->changed.wait_for(lock, timeout, [&] { return q->waiting.empty() && !q->busy; });
}

MobileBridge::Queue* MobileBridge::queue_of(std::string_view channel) {
  std::lock_guard lock(dispatch_->queues_mutex);
  auto& queues = dispatch_->queues;
  auto it = queues.find(channel);
  if (it == queues.end())
    it = queues.emplace(std::string(channel), std::make_unique<Queue>()).first;
  return it->second.get();
}

void MobileBridge::drain(std::string channel, Queue* q) {
  for (;;) {
    Json message;
    {
      std::unique_lock lock(q->mutex);
      q->changed.wait(lock, [&] { return q->closing || !q->waiting.empty(); });
      // Tested before the queue, so closing wins over messages still waiting.
      if (q->closing) return;
      message = std::move(q->waiting.front());
      q->waiting.pop_front();
      // Set under the same lock as the removal; otherwise the queue would look idle for a moment
      // with a message in hand.
      q->busy = true;
    }
    // Runs unlocked, so new messages can be queued while Codex works.
    mobile_message_worker(channel, message);
    {
      std::lock_guard lock(q->mutex);
      q->busy = false;
    }
    q->changed.notify_all();
  }
}

void MobileBridge::deliver_messages_through(smart_control::ControlChannel& channel) {
  std::lock_guard lock(dispatch_->route_mutex);
  dispatch_->channel = &channel;
}

void MobileBridge::forget_message_channel_for_tests(smart_control::ControlChannel& channel) {
  std::lock_guard lock(dispatch_->route_mutex);
  // Clears the route only if it is still this channel; one set later stays in place.
  if (dispatch_->channel == &channel) dispatch_->channel = nullptr;
}

ScopedCodexDelivery::ScopedCodexDelivery(MobileBridge& bridge, CodexDeliveryFn fn)
    : bridge_(bridge) {
  std::lock_guard lock(bridge_.dispatch_->route_mutex);
  // Keeping the earlier function lets such objects nest, provided they end in reverse order.
  previous_ = std::exchange(bridge_.dispatch_->fake, std::move(fn));
}

ScopedCodexDelivery::~ScopedCodexDelivery() {
  std::lock_guard lock(bridge_.dispatch_->route_mutex);
  bridge_.dispatch_->fake = std::move(previous_);
}

}  // namespace lumenhold::mobile
