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

TEST(ChannelRegistry, EmptyEntriesStopNothingAndTheirSendersNameTheChannel) {
  for (const char* channel : kMobileChannels) {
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
}

TEST(ChannelRegistry, InstalledEntriesAreCalledAndFlagsStayWithTheChannel) {
  int stops = 0;
  install_channel_connection("qq", {nullptr, [&] { ++stops; }, nullptr, nullptr});
  ASSERT_TRUE(connection_flag("qq")->raise());
  EXPECT_TRUE(connection_running("qq"));
  stop_channel_connection("qq");
  EXPECT_EQ(stops, 1);
  install_channel_connection("qq", {});
  EXPECT_TRUE(connection_running("qq")) << "installing an entry leaves its flag alone";
  stop_channel_connection("qq");
  EXPECT_EQ(stops, 1);
}

TEST(CodexHook, ClearErrorUntilOneIsInstalled) {
  auto none = send_prompt_to_codex("t", "hi", "/w");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Codex 执行通道尚未接入");
  set_codex_prompt_hook(
      [](const std::string& id, const std::string& text,
         const std::string& cwd) -> Result<std::string> { return id + text + cwd; });
  auto reply = send_prompt_to_codex("t", "hi", "/w");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "thi/w");
  set_codex_prompt_hook(nullptr);
}

}  // namespace
}  // namespace lumenhold::mobile
