/*
 * Follows a chat message from its arrival to the reply, with fakes in place of Codex and of the
 * chat senders. The worker call handles a message before it returns, so most tests use it and then
 * look at the prompts, the sent texts, the card and the log. The queued call hands messages to a
 * worker per channel and needs a wait for the queue to be idle. On the way a message may be
 * dropped as empty, repeated, unbound or not from the owner, and each of these leaves different
 * traces. The last tests run two bridges side by side over the same state.
 */
#include "mobile/dispatch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "channels/channels.h"
#include "foundation/data_dir.h"
#include "mobile/bridge.h"
#include "mobile/channel_status.h"
#include "smart_control/smart_control.h"
#include "unit/mobile/mobile_test_support.h"

namespace lumenhold::mobile {
namespace {

using foundation::Json;

// A message of `channel` from `sender`; `group` marks a group chat.
Json message(const std::string& channel, const std::string& text, const std::string& id,
             const std::string& sender = "u1", bool group = false) {
  // WeChat's shape has no field for a group, so `group` is lost here and such a message counts as
  // one-to-one.
  if (channel == "wechat") return {{"content", text}, {"senderId", sender}, {"messageId", id}};
  if (channel == "qq")
    return {{"content", text},
            {"messageId", id},
            {"openid", sender},
            {"scene", group ? "group" : "c2c"},
            {"groupOpenid", group ? "g1" : ""}};
  // Any other channel name gets Lark's shape, so a test must not expect an unknown channel to be
  // refused here.
  return {{"text", text},
          {"messageId", id},
          {"chatId", "c1"},
          {"senderId", sender},
          {"chatType", group ? "group" : "p2p"}};
}

// The texts expected on a channel's card. `failed` and `synced` are values of the status;
// `not_bound` and `thread_missing` are errors that come along with `failed`.
struct ChannelCase {
  const char* channel;
  const char* failed;
  const char* not_bound;
  const char* thread_missing;
  const char* synced;
};
const ChannelCase kChannels[] = {
    {"wechat", "微信消息处理失败", "微信通道未绑定会话，消息已忽略",
     "微信通道绑定的会话不存在，消息已忽略", "Codex 回复已同步回微信"},
    {"qq", "QQ 消息处理失败", "QQ 通道未绑定会话，消息已忽略",
     "QQ 通道绑定的会话不存在，消息已忽略", "Codex 回复已同步回 QQ"},
    {"lark", "飞书消息处理失败", "飞书通道未绑定会话，消息已忽略",
     "飞书通道绑定的会话不存在，消息已忽略", "Codex 回复已同步回飞书"},
};

class Dispatch : public testing::MobileTest {
 protected:
  // The thread that bind_card names must be synced first, or each message would end as "thread
  // missing".
  void SetUp() override { sync_threads({"T1"}); }

  // The channel's card bound to T1 and owned by "u1", with a marker status.
  void bind_card(const std::string& channel) {
    // No step of a message writes "marker", so finding it afterwards proves that the message left
    // the card's line alone. Binding again also wipes the line that an earlier message left.
    edit_card(channel, [](MobileChannelBinding& c) {
      c.enabled = true;
      c.thread_id = "T1";
      c.user_id = "u1";
      c.status = "marker";
      c.last_error = "";
    });
  }
  void reset_fakes() {
    // Queue workers use the fakes from their own threads, hence the lock. The events and the Codex
    // gate are not reset, which is why tests count events from a starting point.
    std::lock_guard lock(fakes_->mutex);
    fakes_->sent.clear();
    fakes_->prompts.clear();
    fakes_->send_error.clear();
    fakes_->codex_error.clear();
  }
};

// The opens and reads of the toolbox file in the data directory, as the
// kernel reports them, from the watch's start.
class ToolboxFileReads {
 public:
  // The descriptor does not block, so take() can read until nothing is left. The watch is on the
  // directory, so it keeps seeing the file by name even after a save has replaced it.
  ToolboxFileReads() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, foundation::data_dir().c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  ~ToolboxFileReads() { close(fd_); }
  // A copy would close the same descriptor a second time.
  ToolboxFileReads(const ToolboxFileReads&) = delete;
  ToolboxFileReads& operator=(const ToolboxFileReads&) = delete;

  // Those reported since the last call.
  int take() {
    // Drains everything that is pending, so the next call starts from zero. One load can give
    // several events, so callers test for zero or more than zero and not for an exact count.
    int count = 0;
    // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        // An empty queue shows as EAGAIN, the normal way out. Any other result fails the test but
        // still ends the loop.
        EXPECT_TRUE(got < 0 && errno == EAGAIN) << "inotify read: " << errno;
        return count;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events on the directory itself have no name and a `len` of 0. A name is padded with zero
        // bytes, at the first of which the string ends.
        if (event->len && std::string(event->name) == codex_toolbox::kToolboxStateFileName) ++count;
        // `len` includes the padding, so header plus `len` lands exactly on the next event.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// A chat message finds its card in the bridge's memory, refreshed by the
// store's saves: no message reads or decrypts the toolbox file, and the page
// hears of each step as the card's new line alone, not as a snapshot.
TEST_F(Dispatch, AMessageReadsNoFileAndSendsTheCardsLineAlone) {
  for (const ChannelCase& ch : kChannels) {
    const std::string channel = ch.channel;
    SCOPED_TRACE(channel);
    bind_card(channel);
    reset_fakes();
    const std::size_t events_before = fakes_->copy(fakes_->events).size();
    // The watch starts after the card is bound, so the reads and writes of that setup are not
    // counted.
    ToolboxFileReads reads;
    for (int i = 0; i < 3; ++i)
      bridge_.mobile_message_worker(channel, message(channel, "hi", channel + std::to_string(i)));
    // This must come before any call of card(), which loads the state and so reads the file
    // itself.
    EXPECT_EQ(reads.take(), 0) << "toolbox file opened or read on the message path";
    EXPECT_EQ(fakes_->copy(fakes_->sent).size(), 3u);

    const auto events = fakes_->copy(fakes_->events);
    ASSERT_GT(events.size(), events_before);
    std::vector<std::string> lines;
    for (std::size_t i = events_before; i < events.size(); ++i) {
      EXPECT_EQ(events[i].first, kChannelStatusEvent);
      const Json line = Json::parse(events[i].second);
      ASSERT_TRUE(line.is_object());
      std::vector<std::string> keys;
      for (const auto& [key, value] : line.items()) keys.push_back(key);
      // These four keys are the whole payload; a snapshot would bring others and fail here.
      EXPECT_EQ(keys, (std::vector<std::string>{"channel", "lastError", "status", "updatedAt"}));
      EXPECT_EQ(line["channel"], channel);
      EXPECT_EQ(line["lastError"], "");
      EXPECT_FALSE(line["updatedAt"].get<std::string>().empty());
      lines.push_back(line["status"].get<std::string>());
    }
    EXPECT_EQ(lines.back(), ch.synced);
    // If one message gives two lines, three give six. A remainder would mean that some message
    // took other steps than the rest.
    EXPECT_EQ(lines.size() % 3, 0u) << "the same steps for each of the three messages";

    // The watch does see a read: a load of the state is one.
    (void)card(channel);
    // Without this check a watch that sees nothing would also pass the zero above.
    EXPECT_GT(reads.take(), 0);
    // A change the store saves reaches the next message at once.
    edit_card(channel, [](MobileChannelBinding& c) { c.enabled = false; });
    bridge_.mobile_message_worker(channel, message(channel, "hi", channel + "-off"));
    EXPECT_EQ(card(channel).last_error, ch.not_bound);
  }
}

// The cards kept are of one data directory: after a move, the next message
// reads the folder it is now in once, not the cards of the one it left.
TEST_F(Dispatch, AMessageAfterAMoveOfTheDataDirectoryReadsTheNewFolder) {
  // The choice of folder outlasts a single test, so it is reset here and again at the end.
  foundation::reset_data_dir_for_tests();
  const ChannelCase& ch = kChannels[0];
  const std::string channel = ch.channel;
  bind_card(channel);
  reset_fakes();
  bridge_.mobile_message_worker(channel, message(channel, "hi", "m1"));
  EXPECT_EQ(card(channel).status, ch.synced);

  // In a folder of its own the card is switched off, and a message is refused.
  ASSERT_TRUE(foundation::set_data_dir_override((home_.root() / "other").string()).ok());
  // This save goes to the new folder alone, so the default folder's file keeps the card switched
  // on.
  edit_card(channel, [](MobileChannelBinding& c) { c.enabled = false; });
  bridge_.mobile_message_worker(channel, message(channel, "hi", "m2"));
  EXPECT_EQ(card(channel).last_error, ch.not_bound);

  // Back in the default folder, whose file has it on (a move overwrites
  // nothing there), with no save since: the message is answered.
  ASSERT_TRUE(foundation::set_data_dir_override(std::nullopt).ok());
  reset_fakes();
  bridge_.mobile_message_worker(channel, message(channel, "hi", "m3"));
  // A reply proves that the switched-off card of the other folder was not used.
  EXPECT_EQ(fakes_->copy(fakes_->sent).size(), 1u);
  EXPECT_EQ(card(channel).status, ch.synced);
  foundation::reset_data_dir_for_tests();
}

// Each case runs on a freshly bound card, and "marker" is the expected status where the message
// must change nothing. Text of blanks is dropped silently, whereas a missing binding or thread is
// written to the card but not told to the chat.
TEST_F(Dispatch, EachOutcomeLeavesItsStatusOnTheCard) {
  // Counts on over all channels and cases, because a repeated id would be dropped as a re-delivery
  // on qq and lark.
  int n = 0;
  for (const ChannelCase& ch : kChannels) {
    const std::string channel = ch.channel;
    struct Case {
      const char* what;
      std::function<void()> arrange;
      std::string text;
      std::string status;
      std::string error;
      bool reaches_codex;
      std::vector<std::string> chat;
    } cases[] = {
        {"delivered", [] {}, "hi", ch.synced, "", true, {"reply to hi"}},
        {"empty text", [] {}, "  ", "marker", "", false, {}},
        {"disabled",
         [&] { edit_card(channel, [](MobileChannelBinding& c) { c.enabled = false; }); },
         "hi",
         ch.failed,
         ch.not_bound,
         false,
         {}},
        {"blank thread",
         [&] { edit_card(channel, [](MobileChannelBinding& c) { c.thread_id = "  "; }); },
         "hi",
         ch.failed,
         ch.not_bound,
         false,
         {}},
        {"thread not synced",
         [&] { edit_card(channel, [](MobileChannelBinding& c) { c.thread_id = "T9"; }); },
         "hi",
         ch.failed,
         ch.thread_missing,
         false,
         {}},
        {"Codex fails",
         [&] {
           std::lock_guard lock(fakes_->mutex);
           // The card gets the error's text, while the chat only hears that Codex is busy.
           fakes_->codex_error = "boom";
         },
         "hi",
         ch.failed,
         "Codex 执行失败：boom",
         true,
         {kCodexBusyText}},
        {"the sender fails",
         [&] {
           std::lock_guard lock(fakes_->mutex);
           // The fake sender records the text before it fails, so the reply is still listed. Lark
           // puts its own words in front of the error; the others pass it on as it is.
           fakes_->send_error = "send broke";
         },
         "hi",
         ch.failed,
         channel == "lark" ? "飞书回发失败：send broke" : "send broke",
         true,
         {"reply to hi"}},
    };
    for (Case& c : cases) {
      SCOPED_TRACE(channel + ": " + c.what);
      reset_fakes();
      bind_card(channel);
      // Comes after the reset and the bind, since it overrides what they set.
      c.arrange();
      bridge_.mobile_message_worker(channel, message(channel, c.text, "m" + std::to_string(++n)));
      const MobileChannelBinding after = card(channel);
      EXPECT_EQ(after.status, c.status);
      EXPECT_EQ(after.last_error, c.error);
      const auto prompts = fakes_->copy(fakes_->prompts);
      EXPECT_EQ(prompts.size(), c.reaches_codex ? 1u : 0u);
      if (c.reaches_codex) {
        // The fake notes a prompt as thread, text and working folder.
        EXPECT_EQ(prompts[0], "T1|hi|/w/T1");
      }
      std::vector<std::string> chat;
      for (const auto& [to, text] : fakes_->copy(fakes_->sent)) {
        EXPECT_EQ(to, channel);
        chat.push_back(text);
      }
      EXPECT_EQ(chat, c.chat);
    }
  }
}

// Lark drops a message without an id, while QQ takes it. A repeated id is dropped on both, and
// WeChat takes every message.
TEST_F(Dispatch, LarkNeedsAnIdAndBothRingsDropRedeliveries) {
  bind_card("lark");
  bind_card("qq");
  bind_card("wechat");
  // Dropping the message is not an error for the caller: the call returns ok and only the log
  // tells of it.
  ASSERT_TRUE(bridge_.dispatch_channel_message("lark", message("lark", "hi", "")).ok());
  EXPECT_EQ(mobile_log().back(),
            "I [mobile-control][lark] ignored empty message: message_id_empty=true, "
            "text_empty=false");
  for (const char* channel : {"qq", "lark"}) {
    SCOPED_TRACE(channel);
    reset_fakes();
    bridge_.mobile_message_worker(channel, message(channel, "hi", "same"));
    // The first message has changed the status, so the marker is put back to show that the second
    // one does not touch it.
    bind_card(channel);
    bridge_.mobile_message_worker(channel, message(channel, "hi", "same"));
    EXPECT_EQ(fakes_->copy(fakes_->prompts).size(), 1u);
    EXPECT_EQ(card(channel).status, "marker") << "a re-delivery changes no status";
  }
  // Lark is the last channel of the loop, so the newest log line is its own.
  EXPECT_EQ(mobile_log().back(), "I [mobile-control][lark] duplicate message_id=same, skipped");
  reset_fakes();
  bridge_.mobile_message_worker("qq", message("qq", "hi", ""));
  bridge_.mobile_message_worker("qq", message("qq", "hi", ""));
  EXPECT_EQ(fakes_->copy(fakes_->prompts).size(), 2u) << "no id is never a duplicate";
  reset_fakes();
  bridge_.mobile_message_worker("wechat", message("wechat", "hi", "same"));
  bridge_.mobile_message_worker("wechat", message("wechat", "hi", "same"));
  EXPECT_EQ(fakes_->copy(fakes_->prompts).size(), 2u) << "WeChat has no ring";
}

// "first" and the 511 numbers fill the ring to exactly 512, so "first" is still known. "one more"
// is the 513th and pushes it out. This also shows that empty ids take no place, as two more
// entries would have pushed "first" out earlier, and that asking for an id again does not make it
// newer.
TEST(SeenIdRing, HoldsThe512NewestIds) {
  SeenIdRing ring;
  EXPECT_FALSE(duplicate_message_id(ring, "first"));
  EXPECT_TRUE(duplicate_message_id(ring, "first"));
  EXPECT_FALSE(duplicate_message_id(ring, ""));
  EXPECT_FALSE(duplicate_message_id(ring, ""));
  for (int i = 0; i < 511; ++i) EXPECT_FALSE(duplicate_message_id(ring, std::to_string(i)));
  EXPECT_TRUE(duplicate_message_id(ring, "first")) << "512 ids held";
  EXPECT_FALSE(duplicate_message_id(ring, "one more"));
  EXPECT_FALSE(duplicate_message_id(ring, "first")) << "pushed out, accepted again";
}

// Only the owner's messages become prompts. With no owner yet, the first one-to-one sender becomes
// it, but a group message may not decide this, since anyone in the group could have written it. A
// refused message leaves the status alone and gets no answer; only the log tells why.
TEST_F(Dispatch, OnlyTheOwnerDrivesCodex) {
  int n = 0;
  for (const ChannelCase& ch : kChannels) {
    const std::string channel = ch.channel;
    // A WeChat message cannot be marked as from a group, so in the row without an owner its sender
    // is accepted and becomes the owner.
    const bool has_groups = channel != "wechat";
    struct Case {
      const char* what;
      std::string owner;
      std::string sender;
      bool group;
      bool taken;
      std::string owner_after;
      std::string log;  // a part of the last log line
    } cases[] = {
        {"the owner", "u1", "u1", false, true, "u1", ""},
        {"a stranger", "u1", "u2", false, false, "u1", "sender is not the channel owner"},
        {"a sender without id", "u1", "", false, false, "u1", "sender is not the channel owner"},
        {"the first one-to-one sender becomes owner", "", "u3", false, true, "u3",
         "owner set to the first one-to-one sender"},
        {"a group message with no owner", "", "u3", true, !has_groups, has_groups ? "" : "u3",
         has_groups ? "group message while the owner is unknown" : ""},
        {"the owner's group message", "u1", "u1", true, true, "u1", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(channel + ": " + c.what);
      reset_fakes();
      bind_card(channel);
      // bind_card has just set the owner to "u1", so the row's owner has to be written after it.
      edit_card(channel, [&](MobileChannelBinding& card) { card.user_id = c.owner; });
      const std::size_t log_before = mobile_log().size();
      bridge_.mobile_message_worker(
          channel, message(channel, "secret words", "o" + std::to_string(++n), c.sender, c.group));
      EXPECT_EQ(fakes_->copy(fakes_->prompts).size(), c.taken ? 1u : 0u);
      EXPECT_EQ(card(channel).user_id, c.owner_after);
      if (!c.taken) {
        EXPECT_EQ(card(channel).status, "marker");
        EXPECT_TRUE(fakes_->copy(fakes_->sent).empty());
      }
      const auto log = mobile_log();
      // Takes the lines of this message alone, so a reason logged for an earlier row cannot
      // satisfy this one.
      const std::vector<std::string> lines(log.begin() + static_cast<long>(log_before), log.end());
      // A row without an expected text asks for no line, so it counts as found from the start.
      bool found = c.log.empty();
      for (const std::string& line : lines) {
        // Neither the text of a message nor the sender's full id may appear in the log.
        EXPECT_EQ(line.find("secret words"), std::string::npos) << line;
        // For an empty sender the search would be for "sender=" alone, which would match without
        // any id being logged.
        if (c.sender.size() > 1) {
          EXPECT_EQ(line.find("sender=" + c.sender), std::string::npos) << line;
        }
        if (!c.log.empty() && line.find(c.log) != std::string::npos) {
          found = true;
          EXPECT_TRUE(line.starts_with("I [mobile-control][" + channel + "] ")) << line;
        }
      }
      EXPECT_TRUE(found) << c.log;
    }
  }
}

// bind_card is not called, so the card is off. The sender "u5" would qualify as the first owner,
// which shows that the binding is checked before an owner is taken.
TEST_F(Dispatch, AnUnboundCardTakesNoOwner) {
  edit_card("lark", [](MobileChannelBinding& c) { c.user_id = ""; });
  bridge_.mobile_message_worker("lark", message("lark", "hi", "x1", "u5"));
  EXPECT_EQ(card("lark").user_id, "");
  EXPECT_EQ(card("lark").last_error, "飞书通道未绑定会话，消息已忽略");
}

// With no synced threads at all, the bound id is looked up in Codex's index, and the working
// folder "/c" comes from there. When some threads are synced, an id that is not among them counts
// as missing, as in the "T9" case above.
TEST_F(Dispatch, NothingSyncedFindsTheBoundThreadInCodexsIndex) {
  ASSERT_TRUE(codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState& s) {
                s.synced_codex_threads.clear();
                return Ok();
              }).ok());
  thread("codex-only", "in Codex", "/c");
  bind_card("qq");
  edit_card("qq", [](MobileChannelBinding& c) { c.thread_id = "codex-only"; });
  bridge_.mobile_message_worker("qq", message("qq", "hi", "q1"));
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{"codex-only|hi|/c"});
  EXPECT_EQ(card("qq").status, "Codex 回复已同步回 QQ");
}

// Twenty messages are queued without waiting, so an overlap or a change of order would show in the
// counters or in the prompts.
TEST_F(Dispatch, QueuedMessagesReachCodexOneAtATimeInArrivalOrder) {
  bind_card("wechat");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  {
    std::lock_guard lock(fakes_->mutex);
    fakes_->codex_gate = [&](const std::string&) {
      // `inside` goes up on entry and down on leaving, so `most` would reach 2 if two deliveries
      // were ever in the gate together.
      most = std::max(most.load(), ++inside);
      --inside;
    };
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    bridge_.enqueue_mobile_message("wechat", message("wechat", "m" + std::to_string(i), ""));
    expected.push_back("T1|m" + std::to_string(i) + "|/w/T1");
  }
  // Besides making the list of prompts complete, the wait ensures that no worker still uses the
  // gate, which refers to counters local to this test.
  ASSERT_TRUE(queue_idle("wechat"));
  EXPECT_EQ(fakes_->copy(fakes_->prompts), expected);
  EXPECT_EQ(most.load(), 1);
}

// One message is held inside Codex and the waiting places are filled behind it. The next one is
// refused at once with the busy text, and it must not turn up later when the queue drains.
TEST_F(Dispatch, OnePastTheBoundIsAnsweredBusyAndNeverReachesCodex) {
  bind_card("lark");
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    std::lock_guard lock(fakes_->mutex);
    fakes_->codex_gate = [&, released](const std::string& text) {
      // Only "first" is held. The promise can be set just once, so the gate must not do this for
      // the messages that follow.
      if (text == "first") {
        entered.set_value();
        released.wait();
      }
    };
  }
  bridge_.enqueue_mobile_message("lark", message("lark", "first", "id-first"));
  // Until the worker has taken "first", that message holds a waiting place itself, and the queue
  // would be full one message too early.
  ASSERT_EQ(entered.get_future().wait_for(testing::kEventDeadline), std::future_status::ready);
  for (std::size_t i = 0; i < kMaxWaitingMessages; ++i)
    bridge_.enqueue_mobile_message(
        "lark", message("lark", "w" + std::to_string(i), "id" + std::to_string(i)));
  bridge_.enqueue_mobile_message("lark", message("lark", "overflow", "id-overflow"));
  // Codex is still held here, so the busy answer comes from the queuing call and not from the
  // worker.
  EXPECT_EQ(fakes_->copy(fakes_->sent),
            (std::vector<std::pair<std::string, std::string>>{{"lark", kCodexBusyText}}));
  // A stranger past the bound hears nothing.
  bridge_.enqueue_mobile_message("lark", message("lark", "stranger", "id-stranger", "u9"));
  EXPECT_EQ(fakes_->copy(fakes_->sent).size(), 1u);
  // Must come before the wait for idle, since the worker cannot finish "first" until then.
  release.set_value();
  ASSERT_TRUE(queue_idle("lark"));
  const auto prompts = fakes_->copy(fakes_->prompts);
  // The held message plus the full queue: 1 + 32 with the bound that the log line names.
  EXPECT_EQ(prompts.size(), 1 + kMaxWaitingMessages);
  for (const std::string& p : prompts) {
    EXPECT_EQ(p.find("overflow"), std::string::npos);
    EXPECT_EQ(p.find("stranger"), std::string::npos);
  }
  const auto log = mobile_log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "I [mobile-control][lark] queue full (32 waiting), message dropped"),
            log.end());
}

// Before the remote was ever started no channel leads to Codex: the message
// fails with the control's text and the owner hears that Codex is busy.
TEST_F(Dispatch, AMessageBeforeAnyStartFailsWithTheControlText) {
  codex_.reset();  // the real delivery, with no channel handed in
  // It is created but never started, so its channel cannot lead to Codex either.
  smart_control::SmartControl control;
  int n = 0;
  for (const ChannelCase& ch : kChannels) {
    SCOPED_TRACE(ch.channel);
    reset_fakes();
    bind_card(ch.channel);
    bridge_.mobile_message_worker(ch.channel, message(ch.channel, "hi", "b" + std::to_string(++n)));
    EXPECT_EQ(card(ch.channel).status, ch.failed);
    EXPECT_EQ(card(ch.channel).last_error, "Codex 执行失败：高级控制通道尚未启动");
    EXPECT_EQ(fakes_->copy(fakes_->sent),
              (std::vector<std::pair<std::string, std::string>>{{ch.channel, kCodexBusyText}}));
  }
  // A channel handed in and dropped again leaves the bridge as before.
  bridge_.deliver_messages_through(control.channel());
  // Withdraws the same channel that was handed in, after which the text for a control not yet
  // started must come back.
  bridge_.forget_message_channel_for_tests(control.channel());
  reset_fakes();
  bind_card("qq");
  bridge_.mobile_message_worker("qq", message("qq", "hi", "after-forget"));
  EXPECT_EQ(card("qq").last_error, "Codex 执行失败：高级控制通道尚未启动");
}

// Two bridges in one process: a message's status lines go to the sink of
// the bridge that handled it.
TEST_F(Dispatch, TwoBridgesReportTheirMessagesToTheirOwnSinks) {
  // Both bridges work on the same saved state, so binding the card once serves them both.
  bind_card("qq");
  // The lock and the list are declared before the bridge whose sink refers to them, so they are
  // destroyed after it.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> other_events;
  MobileBridge other;
  channels::register_chat_channels(other);
  // Only the function that sends a reply is filled in. The messages are handed to the worker
  // directly, so this test gives nothing for the other three.
  other.install_channel_connection_for_tests(
      "qq",
      {nullptr, nullptr,
       [](const MobileChannelBinding&, const Json&, std::string_view) { return Ok(); }, nullptr});
  ScopedCodexDelivery other_codex(
      other, [](const std::string&, const std::string&, const std::string&) -> Result<std::string> {
        return std::string("other reply");
      });
  other.report_status_to({[&](std::string_view event, std::string payload) {
                            std::lock_guard lock(mutex);
                            other_events.emplace_back(std::string(event), std::move(payload));
                          },
                          {}});
  // Returns a copy made under the lock, so the checks never read the list while the sink adds to
  // it.
  auto others = [&] {
    std::lock_guard lock(mutex);
    return other_events;
  };
  const std::size_t mine_before = fakes_->copy(fakes_->events).size();

  other.mobile_message_worker("qq", message("qq", "hi", "o1"));
  const auto theirs = others();
  ASSERT_FALSE(theirs.empty());
  for (const auto& [event, payload] : theirs) EXPECT_EQ(event, "mobile-channel-status");
  EXPECT_NE(theirs.back().second.find("Codex 回复已同步回 QQ"), std::string::npos);
  EXPECT_EQ(fakes_->copy(fakes_->events).size(), mine_before);

  bridge_.mobile_message_worker("qq", message("qq", "hi", "m1"));
  // Both messages take the same steps, so this bridge must have sent as many events as the other
  // one did, and the other's count must not move.
  EXPECT_EQ(fakes_->copy(fakes_->events).size(), mine_before + theirs.size());
  EXPECT_EQ(others().size(), theirs.size());
}

// Two bridges in one process: a message id one has seen is no re-delivery
// for the other, and a full queue of one leaves the other's open.
TEST_F(Dispatch, TwoBridgesKeepTheirSeenIdsAndQueuesApart) {
  bind_card("qq");
  std::mutex mutex;
  std::vector<std::string> other_prompts;
  std::vector<std::string> other_sent;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  MobileBridge other;
  channels::register_chat_channels(other);
  other.install_channel_connection_for_tests(
      "qq", {nullptr, nullptr,
             [&](const MobileChannelBinding&, const Json&, std::string_view text) -> Status {
               std::lock_guard lock(mutex);
               other_sent.emplace_back(text);
               return Ok();
             },
             nullptr});
  ScopedCodexDelivery other_codex(
      other,
      [&](const std::string&, const std::string& text, const std::string&) -> Result<std::string> {
        {
          // The lock ends with this inner block. Held during the wait below, it would block
          // others() and the sender, and the test could not reach the release.
          std::lock_guard lock(mutex);
          other_prompts.push_back(text);
        }
        if (text == "hold") {
          entered.set_value();
          released.wait();
        }
        return std::string("other reply");
      });
  auto others = [&](const std::vector<std::string>& v) {
    std::lock_guard lock(mutex);
    return v;
  };

  // In turns, a ring shared by both would drop the other bridge's first message as a repeat.
  bridge_.mobile_message_worker("qq", message("qq", "hi", "same"));
  other.mobile_message_worker("qq", message("qq", "hi", "same"));
  bridge_.mobile_message_worker("qq", message("qq", "hi", "same"));
  other.mobile_message_worker("qq", message("qq", "hi", "same"));
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{"T1|hi|/w/T1"});
  EXPECT_EQ(others(other_prompts), std::vector<std::string>{"hi"});

  other.enqueue_mobile_message("qq", message("qq", "hold", "h"));
  ASSERT_EQ(entered.get_future().wait_for(testing::kEventDeadline), std::future_status::ready);
  for (std::size_t i = 0; i < kMaxWaitingMessages; ++i)
    other.enqueue_mobile_message("qq",
                                 message("qq", "w" + std::to_string(i), "w" + std::to_string(i)));
  other.enqueue_mobile_message("qq", message("qq", "overflow", "over"));
  // "other reply" belongs to the earlier "same" message. The held one has no answer yet, so the
  // busy text comes second.
  EXPECT_EQ(others(other_sent), (std::vector<std::string>{"other reply", kCodexBusyText}));

  bridge_.enqueue_mobile_message("qq", message("qq", "mine", "mine"));
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("qq", testing::kEventDeadline));
  // A wait of zero only asks for the present state: the other queue is still blocked while this
  // one has finished.
  EXPECT_FALSE(other.wait_mobile_queue_idle_for_tests("qq", std::chrono::milliseconds(0)));
  EXPECT_EQ(fakes_->copy(fakes_->prompts),
            (std::vector<std::string>{"T1|hi|/w/T1", "T1|mine|/w/T1"}));
  for (const auto& [to, text] : fakes_->copy(fakes_->sent)) EXPECT_NE(text, kCodexBusyText);
  release.set_value();
  // The condition only polls, with a wait of zero. The second function gives a count that grows
  // with every waiting message that reaches Codex.
  ASSERT_TRUE(testing::eventually_stepping(
      [&] { return other.wait_mobile_queue_idle_for_tests("qq", std::chrono::milliseconds(0)); },
      [&] { return others(other_prompts).size(); }));
  // The first "hi", the held message and the full queue: 2 + 32. The overflow message is not among
  // them.
  EXPECT_EQ(others(other_prompts).size(), 2 + kMaxWaitingMessages);
}

}  // namespace
}  // namespace lumenhold::mobile
