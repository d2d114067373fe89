/*
 * Exercises the registry that maps a channel key to its label, its connection callbacks and its
 * running flag, without a real connection. The flag gives a generation to each start, and a
 * listener hands that value back when it ends, so a late one can't lower the flag of its
 * successor. The bridge looks channels up by key and passes start, stop and send on to the
 * installed callbacks. Callbacks can be replaced while the flag lives on, and two bridges share
 * neither channels nor lifecycle flags.
 */
#include "mobile/registry.h"

#include <gtest/gtest.h>

#include "mobile/bridge.h"

namespace lumenhold::mobile {
namespace {

TEST(RunningFlag, GenerationsTellTheCurrentConnectionFromAStaleOne) {
  RunningFlag flag;
  EXPECT_FALSE(flag.running());
  // Raising yields the new generation, or nothing if the flag is already up; the caller must keep
  // the value to prove later that it is still the current one.
  const auto first = flag.raise();
  ASSERT_TRUE(first);
  EXPECT_FALSE(flag.raise()) << "a second start while one runs starts nothing";
  EXPECT_TRUE(flag.is_current(*first));

  // Without a generation the flag goes down whoever raised it. The old listener may still be
  // running at this point, which is why the next raise needs a new number.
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
  // The right generation is not enough once the flag is down: a second lowering reports that it
  // changed nothing.
  EXPECT_FALSE(flag.lower(*second));
}

// A descriptor of `key` with a flag of its own and no connection.
ChannelDescriptor bare(const std::string& key, const std::string& label) {
  ChannelDescriptor d;
  d.key = key;
  d.label = label;
  // Made anew on each call, so channels built here don't share a running state.
  d.flag = std::make_shared<RunningFlag>();
  return d;
}

TEST(ChannelRegistry, EmptyConnectionsStopNothingAndTheirSendersNameTheChannel) {
  MobileBridge bridge;
  bridge.register_channel(bare("lark", "飞书"));
  bridge.register_channel(bare("qq", "QQ"));
  bridge.register_channel(bare("wechat", "微信"));
  EXPECT_EQ(bridge.registered_channels(), (std::vector<std::string>{"lark", "qq", "wechat"}));
  for (const std::string& channel : bridge.registered_channels()) {
    EXPECT_FALSE(bridge.connection_running(channel));
    // Nothing to assert: the calls pass if the empty callbacks are skipped and not invoked, which
    // would throw.
    bridge.stop_channel_connection(channel);
    bridge.clear_channel_work(channel);
  }
  const MobileChannelBinding card;
  struct Case {
    const char* channel;
    // Error texts are built from the registered label. "telegram" is not registered, so its key
    // stands in for the label and the same errors come back, not a crash on the missing
    // descriptor.
    const char* send_error;
    const char* start_error;
  } cases[] = {
      {"wechat", "微信通道尚未接入消息发送", "微信连接尚未接入"},
      {"qq", "QQ通道尚未接入消息发送", "QQ连接尚未接入"},
      {"lark", "飞书通道尚未接入消息发送", "飞书连接尚未接入"},
      {"telegram", "telegram通道尚未接入消息发送", "telegram连接尚未接入"},
  };
  for (const Case& c : cases) {
    Status sent = bridge.send_channel_reply(c.channel, card, foundation::Json::object(), "hi");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.send_error);
    Status started = bridge.start_channel_connection(c.channel, card);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.start_error);
  }
  EXPECT_EQ(bridge.connection_flag("telegram"), nullptr);
  EXPECT_FALSE(bridge.connection_running("telegram"));
  EXPECT_EQ(bridge.find_channel("telegram"), nullptr);
  EXPECT_EQ(bridge.channel_label("telegram"), "telegram");
}

TEST(ChannelRegistry, InstalledConnectionsAreCalledAndFlagsStayWithTheChannel) {
  MobileBridge bridge;
  bridge.register_channel(bare("qq", "QQ"));
  int stops = 0;
  // The second slot is the stop callback. This one just counts and leaves the flag up, so the
  // checks below can tell the callback's work from the flag's state.
  bridge.install_channel_connection_for_tests("qq", {nullptr, [&] { ++stops; }, nullptr, nullptr});
  ASSERT_TRUE(bridge.connection_flag("qq")->raise());
  EXPECT_TRUE(bridge.connection_running("qq"));
  bridge.stop_channel_connection("qq");
  EXPECT_EQ(stops, 1);
  bridge.install_channel_connection_for_tests("qq", {});
  EXPECT_TRUE(bridge.connection_running("qq")) << "installing a connection leaves its flag alone";
  bridge.stop_channel_connection("qq");
  // The empty connection has replaced the counting one, so this second stop reaches no callback
  // and the count stays at 1.
  EXPECT_EQ(stops, 1);
  bridge.install_channel_connection_for_tests("telegram",
                                              {nullptr, [&] { ++stops; }, nullptr, nullptr});
  bridge.stop_channel_connection("telegram");
  EXPECT_EQ(stops, 1) << "an unregistered channel takes no connection";
}

TEST(ChannelRegistry, ARegistrationReplacesTheSameKeyInItsPlace) {
  MobileBridge bridge;
  bridge.register_channel(bare("lark", "飞书"));
  bridge.register_channel(bare("qq", "QQ"));
  const auto before = bridge.registered_channels();
  bridge.register_channel(bare("lark", "Lark"));
  // The key keeps its first place and is not listed twice; the label is the one registered last.
  EXPECT_EQ(bridge.registered_channels(), before);
  EXPECT_EQ(bridge.channel_label("lark"), "Lark");
}

// Each bridge has a registry of its own: what one holds, the other never
// sees, and a flag raised in one leaves the other's channel down.
TEST(ChannelRegistry, TwoBridgesKeepTheirChannelsApart) {
  MobileBridge first;
  MobileBridge second;
  first.register_channel(bare("qq", "QQ"));
  EXPECT_EQ(second.find_channel("qq"), nullptr);
  EXPECT_TRUE(second.registered_channels().empty());
  second.register_channel(bare("qq", "QQ"));
  ASSERT_TRUE(first.connection_flag("qq")->raise());
  EXPECT_TRUE(first.connection_running("qq"));
  EXPECT_FALSE(second.connection_running("qq"));
  // The lifecycle flags belong to the bridge as well: a stop asked of one must not end the other.
  first.lifecycle_flags().stop_requested = true;
  EXPECT_FALSE(second.lifecycle_flags().stop_requested);
}

}  // namespace
}  // namespace lumenhold::mobile
