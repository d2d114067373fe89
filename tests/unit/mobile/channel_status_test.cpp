/*
 * Checks what one status report does: it changes the line on the channel's card, adds one log line
 * and sends one event to the bridge's sink, without writing the state file. The line is held by
 * the bridge and laid over the state whenever that is loaded, until some save writes it to disk.
 * The tests therefore compare three views: the loaded state, the file itself, and the events and
 * log of the fixture. The last test runs reports against saves from several threads.
 */
#include "mobile/channel_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "mobile/bindings.h"
#include "unit/mobile/mobile_test_support.h"

namespace lumenhold::mobile {
namespace {

using foundation::OrderedJson;

class ChannelStatus : public testing::MobileTest {
 protected:
  // A save that replaces the file gives it a new inode, so equal numbers before and after show
  // that no such save came between. 0 stands for a file that cannot be read by stat.
  ino_t state_inode() const {
    struct stat st {};
    return ::stat(state_path().c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// The card is found after trimming, ignoring case and taking "feishu" as "lark", while the log
// line keeps the channel exactly as the caller spelled it. An error of blanks is stored as given
// but adds no "error=" part to the log.
TEST_F(ChannelStatus, OneLineAndOneEventPerReportAndNoFileWritten) {
  struct Case {
    const char* what;
    const char* channel;
    const char* status;
    const char* error;
    const char* card;  // nullptr: no card changes
    const char* line;
  } cases[] = {
      {"a failure with its error", "lark", "飞书消息桥启动失败", "boom", "lark",
       "I [mobile-control][status][lark] 飞书消息桥启动失败 | error=boom"},
      {"any spelling of the channel", " Feishu ", "飞书已自动重连", "", "lark",
       "I [mobile-control][status][ Feishu ] 飞书已自动重连"},
      {"three blanks are stored but not logged", "qq", "QQ 已自动重连", "   ", "qq",
       "I [mobile-control][status][qq] QQ 已自动重连"},
      {"a channel without a card", "telegram", "x", "", nullptr,
       "I [mobile-control][status][telegram] x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reports of earlier cases stay in the state, the log and the events, so each case measures
    // from its own starting point.
    const auto before_state = codex_toolbox::load_toolbox_state();
    const std::size_t lines_before = mobile_log().size();
    const std::size_t events_before = fakes_->copy(fakes_->events).size();
    const ino_t inode_before = state_inode();

    set_mobile_channel_status(bridge_, c.channel, c.status, c.error);

    const auto lines = mobile_log();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(state_inode(), inode_before) << "the line lives in the bridge until a save";
    const auto events = fakes_->copy(fakes_->events);
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().first, "mobile-channel-status");
    const OrderedJson payload = OrderedJson::parse(events.back().second);
    // This event carries the whole snapshot, with the cards under "mobileChannels", and not just
    // the line that changed.
    EXPECT_EQ(payload.size(), 13u);

    const auto after = codex_toolbox::load_toolbox_state();
    // Without a card the report still logs and sends its event, but no card may differ from
    // before.
    if (!c.card) {
      for (std::size_t i = 0; i < after.mobile_channels.size(); ++i)
        EXPECT_EQ(after.mobile_channels[i], before_state.mobile_channels[i]);
      continue;
    }
    const auto* now = codex_toolbox::find_channel_card(after.mobile_channels, c.card);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->status, c.status);
    EXPECT_EQ(now->last_error, c.error);
    EXPECT_FALSE(now->updated_at.empty());
    bool shown = false;
    for (const auto& shown_card : payload["mobileChannels"]) {
      // A channel may have several cards and a report changes the first, so only the first match
      // is compared.
      if (shown_card["channel"] == c.card && !shown) {
        EXPECT_EQ(shown_card["status"], c.status);
        shown = true;
      }
    }
    EXPECT_TRUE(shown);
  }
  // The next save of the state, whatever it changes, writes the last line.
  ASSERT_TRUE(
      codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState&) { return Ok(); }).ok());
  // Parses the file directly, because load_toolbox_state would also show lines that only a bridge
  // holds.
  auto on_disk = codex_toolbox::parse_toolbox_state(testing::read_file(state_path()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(codex_toolbox::find_channel_card(on_disk->mobile_channels, "qq")->status,
            "QQ 已自动重连");
  // Lark was reported twice, and the later line without an error has replaced the failure.
  EXPECT_EQ(codex_toolbox::find_channel_card(on_disk->mobile_channels, "lark")->status,
            "飞书已自动重连");
}

// A line a bridge keeps is shown only while the bridge lives; a save in
// between writes it for good.
TEST_F(ChannelStatus, ALineLivesAsLongAsItsBridgeOrUntilASave) {
  {
    MobileBridge other;
    set_mobile_channel_status(other, "wechat", "kept-by-other", "e");
    EXPECT_EQ(card("wechat").status, "kept-by-other");
    EXPECT_EQ(card("wechat").last_error, "e");
  }
  // The other bridge is gone and nothing was saved meanwhile, so its line went with it and the
  // stored one shows again.
  EXPECT_EQ(card("wechat").status, "未绑定");
  {
    MobileBridge other;
    set_mobile_channel_status(other, "wechat", "saved-by-other", "");
    // Syncing threads saves the state, which carries the line to disk before its bridge ends.
    sync_threads({"t1"});
  }
  EXPECT_EQ(card("wechat").status, "saved-by-other");
  set_mobile_channel_status(bridge_, "wechat", "", "");
  EXPECT_EQ(card("wechat").status, "未绑定") << "a blank line reads as the binding says";
}

// A second qq card is appended. Both reports must land on the first one, and the second keeps the
// status it was created with.
TEST_F(ChannelStatus, OnlyTheFirstCardOfAChannelAndSuccessClearsTheError) {
  ASSERT_TRUE(codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState& s) {
                s.mobile_channels.push_back(codex_toolbox::new_mobile_channel_binding("qq"));
                return Ok();
              }).ok());
  set_mobile_channel_status(bridge_, "qq", "QQ 网关启动失败", "no");
  set_mobile_channel_status(bridge_, "qq", "QQ 机器人已在线，等待手机消息", "");
  const auto state = codex_toolbox::load_toolbox_state();
  std::vector<const MobileChannelBinding*> qq;
  for (const auto& c : state.mobile_channels)
    if (c.channel == "qq") qq.push_back(&c);
  ASSERT_EQ(qq.size(), 2u);
  EXPECT_EQ(qq[0]->status, "QQ 机器人已在线，等待手机消息");
  EXPECT_EQ(qq[0]->last_error, "");
  EXPECT_EQ(qq[1]->status, "未绑定");
}

// Two bridges in one process: each one's reports reach the sink it was
// handed, and one handed an empty one reports to nobody, card and log as
// before.
TEST_F(ChannelStatus, EachBridgesEventsGoToItsOwnSink) {
  // The callback holds a share of the list, so the list lives as long as either the test or the
  // sink needs it.
  auto other_events = std::make_shared<std::vector<std::string>>();
  MobileBridge other;
  other.report_status_to({[other_events](std::string_view event, std::string payload) {
                            other_events->push_back(std::string(event) + " " + payload);
                          },
                          {}});
  const std::size_t mine_before = fakes_->copy(fakes_->events).size();

  set_mobile_channel_status(other, "qq", "other-1", "");
  ASSERT_EQ(other_events->size(), 1u);
  EXPECT_EQ(other_events->back().rfind("mobile-channel-status {", 0), 0u);
  EXPECT_NE(other_events->back().find("other-1"), std::string::npos);
  EXPECT_EQ(fakes_->copy(fakes_->events).size(), mine_before);

  set_mobile_channel_status(bridge_, "qq", "mine-1", "");
  EXPECT_EQ(other_events->size(), 1u);
  const auto mine = fakes_->copy(fakes_->events);
  ASSERT_EQ(mine.size(), mine_before + 1);
  EXPECT_NE(mine.back().second.find("mine-1"), std::string::npos);

  // With an empty sink the event count stays put, while the card and the log still change.
  other.report_status_to({});
  set_mobile_channel_status(other, "qq", "other-2", "");
  EXPECT_EQ(other_events->size(), 1u);
  EXPECT_EQ(fakes_->copy(fakes_->events).size(), mine_before + 1);
  EXPECT_EQ(card("qq").status, "other-2");
  EXPECT_EQ(mobile_log().back(), "I [mobile-control][status][qq] other-2");
}

// Eight threads each report ten times on a card of their own while two more threads save the state
// through a bind and a configure. A save working from an old copy would lose a line, a thread id
// or a credential.
TEST_F(ChannelStatus, ConcurrentReportsBindAndConfigureLoseNothing) {
  sync_threads({"t1"});
  constexpr int kThreads = 8;
  constexpr int kReports = 10;
  // The cards must exist before the threads start, since a report for a channel without a card
  // leaves no line to check.
  ASSERT_TRUE(codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState& s) {
                for (int i = 0; i < kThreads; ++i)
                  s.mobile_channels.push_back(
                      codex_toolbox::new_mobile_channel_binding("c" + std::to_string(i)));
                return Ok();
              }).ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] {
      for (int k = 0; k < kReports; ++k)
        set_mobile_channel_status(bridge_, "c" + std::to_string(i), "s-" + std::to_string(k), "");
    });
  }
  threads.emplace_back([this] {
    // A failed ASSERT in a thread leaves only this lambda; the test body goes on to the joins and
    // the checks below.
    ASSERT_TRUE(bind_codex_thread_body(bridge_, "lark", "t1", true, std::nullopt).ok());
  });
  threads.emplace_back([this] {
    ASSERT_TRUE(
        configure_mobile_channel_body(bridge_, {"qq", "app", "sec", "", "", "", "", ""}).ok());
  });
  for (auto& t : threads) t.join();

  const auto state = codex_toolbox::load_toolbox_state();
  for (int i = 0; i < kThreads; ++i) {
    const auto* c =
        codex_toolbox::find_channel_card(state.mobile_channels, "c" + std::to_string(i));
    ASSERT_NE(c, nullptr);
    // One thread's reports run in order, so the last, "s-9", must be the one that stays.
    EXPECT_EQ(c->status, "s-" + std::to_string(kReports - 1));
  }
  EXPECT_EQ(card("lark").thread_id, "t1");
  EXPECT_EQ(card("qq").credentials.get("appId"), "app");
  EXPECT_EQ(card("qq").credentials.get("appSecret"), "sec");
  std::vector<std::string> bound;
  for (const auto& b : state.session_bindings) bound.push_back(b.channel);
  // The bind and the configure may finish in either order, so the names are sorted first.
  // Configuring qq with complete credentials binds it as well, hence two entries.
  std::sort(bound.begin(), bound.end());
  EXPECT_EQ(bound, (std::vector<std::string>{"lark", "qq"}));
}

}  // namespace
}  // namespace lumenhold::mobile
