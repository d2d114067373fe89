#include "mobile/dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>

#include "codex_toolbox/state_store.h"
#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/platform_requests.h"
#include "mobile/registry.h"

namespace lumenhold::mobile {

using foundation::Json;

namespace {

// What differs between the three channels once a message's text is read.
struct ChannelTexts {
  const char* channel;
  const char* no_card;
  const char* not_bound;
  const char* thread_missing;
  const char* received;
  const char* replied;  // nullptr: no report between the reply and the send
  const char* synced;
  const char* failed;
  const char* sender_key;
  bool (*one_to_one)(const Json& message);
  bool logs;  // Lark logs each step
};

bool always(const Json&) { return true; }
bool qq_one_to_one(const Json& m) { return json_first_text_field(m, {"scene"}) == "c2c"; }
bool lark_one_to_one(const Json& m) { return json_first_text_field(m, {"chatType"}) == "p2p"; }

const ChannelTexts kWechat{"wechat",
                           "微信通道不存在",
                           "微信通道未绑定会话，消息已忽略",
                           "微信通道绑定的会话不存在，消息已忽略",
                           "收到微信消息，正在发送给 Codex",
                           nullptr,
                           "Codex 回复已同步回微信",
                           "微信消息处理失败",
                           "senderId",
                           always,
                           false};
const ChannelTexts kQq{"qq",
                       "QQ 通道不存在",
                       "QQ 通道未绑定会话，消息已忽略",
                       "QQ 通道绑定的会话不存在，消息已忽略",
                       "收到 QQ 消息，正在发送给 Codex",
                       nullptr,
                       "Codex 回复已同步回 QQ",
                       "QQ 消息处理失败",
                       "openid",
                       qq_one_to_one,
                       false};
const ChannelTexts kLark{"lark",
                         "飞书通道不存在",
                         "飞书通道未绑定会话，消息已忽略",
                         "飞书通道绑定的会话不存在，消息已忽略",
                         "收到飞书消息，正在发送给 Codex",
                         "Codex 已回复，正在同步回飞书",
                         "Codex 回复已同步回飞书",
                         "飞书消息处理失败",
                         "senderId",
                         lark_one_to_one,
                         true};

const ChannelTexts* texts_of(std::string_view channel) {
  for (const ChannelTexts* t : {&kWechat, &kQq, &kLark}) {
    if (channel == t->channel) return t;
  }
  return nullptr;
}

bool blank(std::string_view text) { return foundation::trim(text).empty(); }

void log_channel(const ChannelTexts& t, const std::string& rest) {
  foundation::log_info("[mobile-control][" + std::string(t.channel) + "] " + rest);
}

std::string masked(std::string_view sender) {
  const std::string m = foundation::mask_key_for_status(sender);
  return m.empty() ? "(none)" : m;
}

// Makes `sender` the owner of the channel's card if it still has none; the
// owner afterwards.
std::string claim_owner(const ChannelTexts& t, const std::string& sender) {
  std::string owner;
  (void)codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, t.channel);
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
bool admit_sender(const ChannelTexts& t, const Json& message, MobileChannelBinding& card) {
  const std::string sender = json_first_text_field(message, {t.sender_key});
  const std::string owner = foundation::trim(card.user_id);
  if (!owner.empty()) {
    if (sender == owner) return true;
    log_channel(t, "dropped message: sender is not the channel owner, sender=" + masked(sender));
    return false;
  }
  if (!t.one_to_one(message) || sender.empty()) {
    log_channel(
        t, "dropped message: group message while the owner is unknown, sender=" + masked(sender));
    return false;
  }
  if (!card.enabled || blank(card.thread_id)) return true;  // rejected next, reaches nobody
  const std::string now_owner = claim_owner(t, sender);
  if (now_owner != sender) {
    log_channel(t, "dropped message: sender is not the channel owner, sender=" + masked(sender));
    return false;
  }
  card.user_id = sender;
  log_channel(t, "owner set to the first one-to-one sender: sender=" + masked(sender));
  return true;
}

// The common road of a message whose text was taken: card, owner, binding,
// Codex, reply.
Status deliver(const ChannelTexts& t, const Json& message, const std::string& text) {
  const ToolboxState state = codex_toolbox::load_toolbox_state();
  const MobileChannelBinding* found =
      codex_toolbox::find_channel_card(state.mobile_channels, t.channel);
  if (!found) return Err(t.no_card);
  MobileChannelBinding card = *found;  // this message keeps this copy
  if (!admit_sender(t, message, card)) return Ok();
  if (!card.enabled || blank(card.thread_id)) {
    if (t.logs)
      log_channel(t, std::string("rejected: channel disabled or no thread bound (enabled=") +
                         (card.enabled ? "true" : "false") + ", thread_id='" + card.thread_id +
                         "')");
    return Err(t.not_bound);
  }
  const std::vector<CodexThreadRecord> threads = binding_candidate_threads(state);
  auto thread = std::find_if(threads.begin(), threads.end(),
                             [&](const CodexThreadRecord& r) { return r.id == card.thread_id; });
  if (thread == threads.end()) {
    if (t.logs)
      log_channel(t, "rejected: bound thread not in synced list (binding.thread_id='" +
                         card.thread_id + "')");
    return Err(t.thread_missing);
  }
  if (t.logs)
    log_channel(t, "dispatching to codex: thread_id=" + thread->id +
                       ", thread_name=" + thread->thread_name + ", cwd=" + thread->cwd);
  set_mobile_channel_status(t.channel, t.received, "");

  auto reply = send_prompt_to_codex(thread->id, text, thread->cwd);
  if (!reply) {
    (void)send_channel_reply(t.channel, card, message, kCodexBusyText);
    return Err("Codex 执行失败：" + reply.error());
  }
  if (t.replied) {
    if (t.logs)
      log_channel(t, "codex replied: message_id=" +
                         json_first_text_field(message, {"messageId", "message_id"}) +
                         ", reply_len=" + std::to_string(foundation::char_count(*reply)));
    set_mobile_channel_status(t.channel, t.replied, "");
  }
  Status sent = send_channel_reply(t.channel, card, message, *reply);
  if (!sent) {
    if (&t == &kLark) return Err("飞书回发失败：" + sent.error());
    return sent;
  }
  set_mobile_channel_status(t.channel, t.synced, "");
  return Ok();
}

// One queue per channel with its worker. Never destroyed: the workers run
// until the program ends.
struct MessageQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Json> waiting;
  bool busy = false;
  bool worker_started = false;
};

MessageQueue* queue_of(std::string_view channel) {
  static MessageQueue* queues = new MessageQueue[3];
  if (channel == "wechat") return &queues[0];
  if (channel == "qq") return &queues[1];
  if (channel == "lark") return &queues[2];
  return nullptr;
}

void drain(std::string channel, MessageQueue* q) {
  for (;;) {
    Json message;
    {
      std::unique_lock lock(q->mutex);
      q->changed.wait(lock, [&] { return !q->waiting.empty(); });
      message = std::move(q->waiting.front());
      q->waiting.pop_front();
      q->busy = true;
    }
    mobile_message_worker(channel, message);
    {
      std::lock_guard lock(q->mutex);
      q->busy = false;
    }
    q->changed.notify_all();
  }
}

// The queue is full: the owner hears that Codex is busy; anyone else nothing.
void answer_overflow(const ChannelTexts& t, const Json& message) {
  log_channel(t,
              "queue full (" + std::to_string(kMaxWaitingMessages) + " waiting), message dropped");
  const ToolboxState state = codex_toolbox::load_toolbox_state();
  const MobileChannelBinding* card =
      codex_toolbox::find_channel_card(state.mobile_channels, t.channel);
  if (!card) return;
  const std::string owner = foundation::trim(card->user_id);
  if (owner.empty() || json_first_text_field(message, {t.sender_key}) != owner) return;
  (void)send_channel_reply(t.channel, *card, message, kCodexBusyText);
}

}  // namespace

bool SeenIdRing::duplicate(std::string_view id) {
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return true;
  ids_.emplace_back(id);
  if (ids_.size() > kSeenMessageIds) ids_.pop_front();
  return false;
}

void SeenIdRing::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

bool duplicate_message_id(SeenIdRing& ring, std::string_view id) { return ring.duplicate(id); }

SeenIdRing& seen_message_ids(std::string_view channel) {
  static SeenIdRing* qq = new SeenIdRing;
  static SeenIdRing* lark = new SeenIdRing;
  return channel == "lark" ? *lark : *qq;
}

void reset_seen_message_ids_for_tests() {
  seen_message_ids("qq").clear();
  seen_message_ids("lark").clear();
}

Status dispatch_wechat_message(const Json& message) {
  const std::string text = json_first_text_field(message, {"content", "text"});
  if (text.empty()) return Ok();
  return deliver(kWechat, message, text);
}

Status dispatch_qq_message(const Json& message) {
  const std::string text = json_first_text_field(message, {"content", "text"});
  if (text.empty()) return Ok();
  const std::string id = json_first_text_field(message, {"messageId", "eventId", "id"});
  if (duplicate_message_id(seen_message_ids("qq"), id)) return Ok();
  return deliver(kQq, message, text);
}

Status dispatch_lark_message(const Json& message) {
  const std::string id = json_first_text_field(message, {"messageId", "message_id"});
  const std::string text = json_first_text_field(message, {"text", "content"});
  if (text.empty() || id.empty()) {
    log_channel(kLark, std::string("ignored empty message: message_id_empty=") +
                           (id.empty() ? "true" : "false") +
                           ", text_empty=" + (text.empty() ? "true" : "false"));
    return Ok();
  }
  if (duplicate_message_id(seen_message_ids("lark"), id)) {
    log_channel(kLark, "duplicate message_id=" + id + ", skipped");
    return Ok();
  }
  log_channel(kLark, "received message: message_id=" + id +
                         ", text_len=" + std::to_string(foundation::char_count(text)));
  return deliver(kLark, message, text);
}

void mobile_message_worker(std::string_view channel, const Json& message) {
  const ChannelTexts* t = texts_of(channel);
  if (!t) return;
  Status handled = Ok();
  try {
    if (t == &kWechat) handled = dispatch_wechat_message(message);
    if (t == &kQq) handled = dispatch_qq_message(message);
    if (t == &kLark) handled = dispatch_lark_message(message);
  } catch (const std::exception& e) {
    handled = Err(e.what());
  }
  if (!handled) set_mobile_channel_status(t->channel, t->failed, handled.error());
}

void enqueue_mobile_message(std::string_view channel, Json message) {
  const ChannelTexts* t = texts_of(channel);
  MessageQueue* q = queue_of(channel);
  if (!t || !q) {
    foundation::log_info("[mobile-control] message of an unknown channel dropped: " +
                         std::string(channel));
    return;
  }
  {
    std::lock_guard lock(q->mutex);
    if (!q->worker_started) {
      try {
        std::thread(drain, std::string(t->channel), q).detach();
        q->worker_started = true;
      } catch (const std::system_error& e) {
        log_channel(*t, std::string("message dropped: worker thread not started: ") + e.what());
        return;
      }
    }
    if (q->waiting.size() < kMaxWaitingMessages) {
      q->waiting.push_back(std::move(message));
      q->changed.notify_all();
      return;
    }
  }
  answer_overflow(*t, message);
}

bool wait_mobile_queue_idle(std::string_view channel, std::chrono::milliseconds timeout) {
  MessageQueue* q = queue_of(channel);
  if (!q) return true;
  std::unique_lock lock(q->mutex);
  return q->changed.wait_for(lock, timeout, [&] { return q->waiting.empty() && !q->busy; });
}

}  // namespace lumenhold::mobile
