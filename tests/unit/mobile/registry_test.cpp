#include "mobile/registry.h"

#include <gtest/gtest.h>

namespace lumenhold::mobile {
namespace {

TEST(RunningFlag, GenerationsTellTheCurrentConnectionFromAStaleOne) {
  RunningFlag flag;
  EXPECT_FALSE(flag.running());
  const auto first = flag.raise();
  ASSERT_TRUE(first);
  EXPECT_FALSE(flag.raise()) << "a second start while one runs starts nothing";
  EXPECT_TRUE(flag.is_current(*first));

  flag.lower();  // a stop
  EXPECT_FALSE(flag.running());
  const auto second = flag.raise();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(flag.is_current(*first));
  EXPECT_FALSE(flag.lower(*first)) << "the stale listener must not lower the new flag";
  EXPECT_TRUE(flag.running());
  EXPECT_TRUE(flag.lower(*second));
  EXPECT_FALSE(flag.running());
  EXPECT_FALSE(flag.lower(*second));
}

// A descriptor of `key` with its own flag and no connection.
ChannelDescriptor bare(const std::string& key, const std::string& label, RunningFlag& flag) {
  ChannelDescriptor d;
  d.key = key;
  d.label = label;
  d.flag = &flag;
  return d;
}

TEST(ChannelRegistry, EmptyConnectionsStopNothingAndTheirSendersNameTheChannel) {
  static RunningFlag flags[3];
  register_channel(bare("lark", "飞书", flags[0]));
  register_channel(bare("qq", "QQ", flags[1]));
  register_channel(bare("wechat", "微信", flags[2]));
  EXPECT_EQ(registered_channels(), (std::vector<std::string>{"lark", "qq", "wechat"}));
  for (const std::string& channel : registered_channels()) {
    EXPECT_FALSE(connection_running(channel));
    stop_channel_connection(channel);
    clear_channel_work(channel);
  }
  const MobileChannelBinding card;
  struct Case {
    const char* channel;
    const char* send_error;
    const char* start_error;
  } cases[] = {
      {"wechat", "微信通道尚未接入消息发送", "微信连接尚未接入"},
      {"qq", "QQ通道尚未接入消息发送", "QQ连接尚未接入"},
      {"lark", "飞书通道尚未接入消息发送", "飞书连接尚未接入"},
      {"telegram", "telegram通道尚未接入消息发送", "telegram连接尚未接入"},
  };
  for (const Case& c : cases) {
    Status sent = send_channel_reply(c.channel, card, foundation::Json::object(), "hi");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.send_error);
    Status started = start_channel_connection(c.channel, card);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.start_error);
  }
  EXPECT_EQ(connection_flag("telegram"), nullptr);
  EXPECT_FALSE(connection_running("telegram"));
  EXPECT_EQ(find_channel("telegram"), nullptr);
  EXPECT_EQ(channel_label("telegram"), "telegram");
}

TEST(ChannelRegistry, InstalledConnectionsAreCalledAndFlagsStayWithTheChannel) {
  static RunningFlag flag;
  register_channel(bare("qq", "QQ", flag));
  int stops = 0;
  install_channel_connection("qq", {nullptr, [&] { ++stops; }, nullptr, nullptr});
  ASSERT_TRUE(connection_flag("qq")->raise());
  EXPECT_TRUE(connection_running("qq"));
  stop_channel_connection("qq");
  EXPECT_EQ(stops, 1);
  install_channel_connection("qq", {});
  EXPECT_TRUE(connection_running("qq")) << "installing a connection leaves its flag alone";
  stop_channel_connection("qq");
  EXPECT_EQ(stops, 1);
  install_channel_connection("telegram", {nullptr, [&] { ++stops; }, nullptr, nullptr});
  stop_channel_connection("telegram");
  EXPECT_EQ(stops, 1) << "an unregistered channel takes no connection";
  flag.lower();
}

TEST(ChannelRegistry, ARegistrationReplacesTheSameKeyInItsPlace) {
  static RunningFlag flags[2];
  register_channel(bare("lark", "飞书", flags[0]));
  register_channel(bare("qq", "QQ", flags[1]));
  const auto before = registered_channels();
  register_channel(bare("lark", "Lark", flags[0]));
  EXPECT_EQ(registered_channels(), before);
  EXPECT_EQ(channel_label("lark"), "Lark");
}

}  // namespace
}  // namespace lumenhold::mobile
