/*
 * Tests binding a QQ bot by scanning a code, with the real scan runner and a stub connector whose
 * behaviour is picked by QQ_STUB_SCENARIO. A scan is started on the bridge, runs in the background
 * and writes its progress to the stored QQ card, which the tests poll and read back. The scan's
 * state is global to the process, so teardown must end it and restore the time limit before the
 * next test.
 */
#include <gtest/gtest.h>

#include "channels/channels.h"
#include "channels/qq/qq_gateway.h"
#include "codex_toolbox/state_store.h"
#include "unit/channels/node_shims.h"
#include "unit/channels/qq_test_support.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::channels {
namespace {

using testing::eventually;
using testing::ScopedEnv;

// Loads the state anew on each call, so it shows what the scan has stored by then. The card is
// copied out because the pointer leads into the local state; without a card the result is a blank
// binding.
codex_toolbox::MobileChannelBinding qq_card() {
  const auto state = codex_toolbox::load_toolbox_state();
  const auto* card = codex_toolbox::find_channel_card(state.mobile_channels, "qq");
  return card ? *card : codex_toolbox::MobileChannelBinding{};
}

// The scan binding with the real scan runner under node, the stub QQ
// connector and the pinned qrcode package.
class QqQrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::lay_out_qq_connector(home_);
    channels::register_chat_channels(bridge_);
  }
  // The worker is cancelled before waiting for its child, since a scan in the "wait" scenario
  // would otherwise run on to the time limit.
  void TearDown() override {
    cancel_qq_qr_worker();
    set_qq_qr_time_limit_for_tests(std::chrono::seconds(300));
    EXPECT_TRUE(eventually([] { return !qq_qr_child_present_for_tests(); }));
  }
  // Starts a scan and waits until it ended by itself.
  codex_toolbox::MobileChannelBinding scan(const char* scenario) {
    // The scenario stays set until the scan has ended, so the runner is sure to start with it.
    ScopedEnv env("QQ_STUB_SCENARIO", scenario);
    EXPECT_TRUE(start_qq_qr_binding(bridge_));
    EXPECT_TRUE(eventually([] { return !qq_qr_running_for_tests(); }));
    return qq_card();
  }
  // Declared before bridge_, so the temporary home is in place before the bridge is built and
  // outlives it.
  testing::TempHome home_;
  // The scan stores what it won by this bridge's QQ descriptor.
  mobile::MobileBridge bridge_;
};

TEST_F(QqQrTest, ASuccessfulScanShowsTheQrThenStoresTheCredentials) {
  ScopedEnv env("QQ_STUB_SCENARIO", "success");
  ASSERT_TRUE(start_qq_qr_binding(bridge_));
  ASSERT_TRUE(eventually([] { return !qq_qr_running_for_tests(); }));
  const auto card = qq_card();
  EXPECT_EQ(card.credentials.get("appId"), "102");
  EXPECT_EQ(card.credentials.get("appSecret"), "s3cret");
  EXPECT_TRUE(card.qr_data_url.empty());  // the store clears the QR
  EXPECT_FALSE(qq_qr_child_present_for_tests());
}

TEST_F(QqQrTest, TheQrIsShownWithItsLinkAndAPng) {
  ScopedEnv env("QQ_STUB_SCENARIO", "wait");
  ASSERT_TRUE(start_qq_qr_binding(bridge_));
  ASSERT_TRUE(eventually([] { return !qq_card().qr_data_url.empty(); }));
  const auto card = qq_card();
  EXPECT_EQ(card.qr_status, "请用 QQ 扫描二维码完成机器人绑定");
  EXPECT_EQ(card.qr_url, "https://q.qq.com/qqbot/openclaw/connect?session=stub");
  EXPECT_TRUE(card.qr_data_url.starts_with("data:image/png;base64,"));
  // A second start while it runs changes nothing.
  ASSERT_TRUE(start_qq_qr_binding(bridge_));
  EXPECT_EQ(qq_card().qr_url, card.qr_url);

  // Cancel during the wait kills the runner; nothing is stored.
  ASSERT_TRUE(cancel_qq_qr_binding());
  EXPECT_FALSE(qq_qr_running_for_tests());
  EXPECT_FALSE(qq_qr_child_present_for_tests());
  const auto cancelled = qq_card();
  EXPECT_EQ(cancelled.qr_status, "已取消 QQ 扫码绑定");
  EXPECT_TRUE(cancelled.qr_data_url.empty());
  EXPECT_TRUE(cancelled.credentials.get("appId").empty());
}

TEST_F(QqQrTest, EndsWithTheirTexts) {
  struct Case {
    const char* scenario;
    const char* status;
    std::string error;
  };
  const Case cases[] = {
      {"internal", "QQ 扫码绑定失败",
       "QQ connector 返回的不是可扫码授权链接，而是内部字符串：internal-session-string-..."},
      {"expired", "二维码已过期，请重新绑定", "QQ 扫码二维码已过期"},
      {"failure", "QQ 扫码绑定失败", "扫码被拒绝"},
      {"throws", "QQ 扫码绑定失败", "connector broke"},
  };
  // All cases share one home, so each scan has to overwrite the status and error left by the one
  // before. However it fails, it clears the QR and stores no app id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const auto card = scan(c.scenario);
    EXPECT_EQ(card.qr_status, c.status);
    EXPECT_EQ(card.last_error, c.error);
    EXPECT_TRUE(card.qr_data_url.empty());
    EXPECT_TRUE(card.credentials.get("appId").empty());
  }
}

TEST_F(QqQrTest, TheTotalLimitEndsTheScan) {
  // Shortens the limit to 300 ms; the five minutes in the status are fixed wording.
  set_qq_qr_time_limit_for_tests(std::chrono::milliseconds(300));
  const auto card = scan("wait");
  EXPECT_EQ(card.qr_status, "QQ 扫码已超时（5 分钟），请重新尝试");
  EXPECT_EQ(card.last_error, "扫码总超时");
  EXPECT_FALSE(qq_qr_child_present_for_tests());
}

// An empty folder as PATH hides both programs. While the install counts, npm is not needed and
// node is the first to be missed.
TEST_F(QqQrTest, MissingNodeAndNpm) {
  testing::NodeShims shims(home_.root() / "empty-bin");
  auto card = scan("success");
  EXPECT_EQ(card.qr_status, "QQ 扫码绑定失败");
  EXPECT_EQ(card.last_error, "没有找到 node，请先安装 Node.js，或手动填写 QQ AppID/AppSecret");
  // Without the marker the install no longer counts, so npm is looked for first and its error
  // replaces the one about node.
  std::filesystem::remove(home_.data_dir() / "qqbot-connector" / kInstallMarker);
  card = scan("success");
  EXPECT_EQ(card.last_error, "没有找到 npm，请先安装 Node.js/npm，或手动填写 QQ AppID/AppSecret");
}

}  // namespace
}  // namespace lumenhold::channels
