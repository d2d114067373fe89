#include <gtest/gtest.h>

#include "channels/channels.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"

namespace lumenhold::channels {
namespace {

// Every room fills its whole descriptor: a text or a part left empty would
// show as a blank status or a channel that never connects.
TEST(ChannelDescriptors, EveryRoomRegistersAWholeDescriptorInStartOrder) {
  mobile::MobileBridge bridge;
  register_chat_channels(bridge);
  ASSERT_EQ(bridge.registered_channels(), (std::vector<std::string>{"lark", "qq", "wechat"}));
  struct Case {
    const char* key;
    const char* label;
    bool reports_the_reply;  // a status between Codex's reply and the send
    bool has_clear;
  } cases[] = {
      {"lark", "飞书", true, true}, {"qq", "QQ", false, true}, {"wechat", "微信", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto d = bridge.find_channel(c.key);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->label, c.label);
    const mobile::ChannelTexts& t = d->texts;
    for (const std::string* text :
         {&t.no_card, &t.not_bound, &t.thread_missing, &t.received, &t.synced, &t.failed,
          &t.missing_credentials, &t.credentials_changed, &t.start_line, &t.start_failed_line,
          &t.start_failed, &t.reconnected, &t.reconnect_failed}) {
      EXPECT_FALSE(text->empty());
    }
    EXPECT_EQ(t.replied.empty(), !c.reports_the_reply);
    std::size_t holes = 0;
    for (std::size_t at = t.watchdog_down.find("{}"); at != std::string::npos;
         at = t.watchdog_down.find("{}", at + 2))
      ++holes;
    EXPECT_EQ(holes, 2u) << "the delay and the attempt";
    EXPECT_FALSE(d->sender_key.empty());
    EXPECT_TRUE(d->one_to_one);
    EXPECT_TRUE(d->take_text);
    EXPECT_FALSE(d->credential_fields.empty());
    EXPECT_TRUE(d->probe);
    EXPECT_NE(d->flag, nullptr);
    EXPECT_TRUE(d->connection.start);
    EXPECT_TRUE(d->connection.stop);
    EXPECT_TRUE(d->connection.send);
    EXPECT_EQ(static_cast<bool>(d->connection.clear), c.has_clear);
  }
}

// Every registration brings fresh rooms: two bridges never share a
// connection's flag.
TEST(ChannelDescriptors, EachBridgeGetsRoomsOfItsOwn) {
  mobile::MobileBridge first;
  mobile::MobileBridge second;
  register_chat_channels(first);
  register_chat_channels(second);
  for (const char* key : {"lark", "qq", "wechat"}) {
    SCOPED_TRACE(key);
    mobile::RunningFlag* mine = first.connection_flag(key);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(mine, second.connection_flag(key));
    const auto generation = mine->raise();
    ASSERT_TRUE(generation);
    EXPECT_TRUE(first.connection_running(key));
    EXPECT_FALSE(second.connection_running(key));
    EXPECT_TRUE(mine->lower(*generation));
  }
}

}  // namespace
}  // namespace lumenhold::channels
