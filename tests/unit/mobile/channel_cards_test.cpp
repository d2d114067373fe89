/*
 * Checks how a channel's base address is tidied, which credentials each channel must have, and
 * what storing new ones does to its card and to the saved session bindings. The first two tests
 * are tables over plain calls. The StoreCredentials tests seed the fixture's state, call
 * store_channel_credentials once, then load the state again and compare. Two things decide the
 * outcome there: whether the credentials given satisfy the channel, and whether a thread has been
 * synced that the card can be bound to.
 */
#include "mobile/channel_cards.h"

#include <gtest/gtest.h>

#include "codex_toolbox/mobile_defaults.h"
#include "unit/mobile/mobile_test_support.h"

namespace lumenhold::mobile {
namespace {

// Looks the expected default up instead of spelling the address out, so the table below holds
// whatever the default is.
std::string default_platform_base_url(const char* channel) {
  return codex_toolbox::card_field_default(channel, kBaseUrlField);
}

// What a binding returned, by the fields the rooms name.
ChannelCredentials creds(const char* app_id, const char* app_secret, const char* bot_token,
                         const char* account_id, const char* base_url, const char* user_id) {
  ChannelCredentials c;
  c.fields.set("appId", app_id);
  c.fields.set("appSecret", app_secret);
  c.fields.set("botToken", bot_token);
  c.fields.set("accountId", account_id);
  c.fields.set(kBaseUrlField, base_url);
  c.user_id = user_id;
  return c;
}

TEST(PlatformBaseUrl, TidiesTheStoredBaseOrTakesTheDefault) {
  struct Case {
    const char* stored;
    const char* channel;
    std::string expected;
  } cases[] = {
      {"   ", "wechat", default_platform_base_url("wechat")},
      {"", "feishu", default_platform_base_url("lark")},
      {"", "qq", ""},
      {"", "telegram", ""},
      {" http://open.example.com// ", "lark", "https://open.example.com"},
      {"open.example.com", "qq", "https://open.example.com"},
      {"HTTP://open.example.com", "lark", "https://HTTP://open.example.com"},
      {"https://a.example/x/", "wechat", "https://a.example/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.stored);
    EXPECT_EQ(platform_base_url(c.stored, c.channel), c.expected);
  }
  // The table compares the default with itself, so the shape of the default is pinned here.
  EXPECT_TRUE(default_platform_base_url("wechat").starts_with("https://"));
  EXPECT_FALSE(default_platform_base_url("lark").ends_with("/"));
}

// WeChat needs the bot token alone, QQ and Lark need both app id and secret, and telegram is never
// complete, even with all three. A value of blanks counts as missing. The prompt depends on the
// channel alone, so it is checked for complete cards too.
TEST(ChannelCredentials, WhatEachChannelNeedsAndItsPrompt) {
  MobileBridge bridge;
  channels::register_chat_channels(bridge);
  struct Case {
    const char* channel;
    const char* app_id;
    const char* app_secret;
    const char* bot_token;
    bool has;
    const char* prompt;
  } cases[] = {
      {"wechat", "", "", "tok", true, "请先扫码绑定微信"},
      {"weixin", "a", "s", " ", false, "请先扫码绑定微信"},
      {"qq", "a", "s", "", true, "请填写 QQ Bot AppID 和 AppSecret"},
      {"qq", "", "s", "tok", false, "请填写 QQ Bot AppID 和 AppSecret"},
      {"lark", "a", "   ", "", false, "请填写飞书 App ID 和 App Secret"},
      {"FEISHU", "a", "s", "", true, "请填写飞书 App ID 和 App Secret"},
      {"telegram", "a", "s", "tok", false, "请填写平台凭据"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    MobileChannelBinding card;
    card.channel = c.channel;
    card.credentials.set("appId", c.app_id);
    card.credentials.set("appSecret", c.app_secret);
    card.credentials.set("botToken", c.bot_token);
    EXPECT_EQ(has_channel_credentials(bridge, card), c.has);
    EXPECT_EQ(missing_credentials_prompt(bridge, c.channel), c.prompt);
  }
}

class StoreCredentials : public testing::MobileTest {};

// The scan fields seeded here must be cleared by the success. The secret " * " counts as nothing
// given, just like the empty base address, so both stored values survive. The channel is passed as
// "QQ" and still finds the card "qq".
TEST_F(StoreCredentials, QqSuccessStoresBindsTheSelectedThreadAndKeepsWhatIsBlank) {
  sync_threads({"t1", "t2"});
  ASSERT_TRUE(select_mobile_thread_body_ok("t2"));
  edit_card("qq", [](MobileChannelBinding& c) {
    c.credentials.set("appSecret", "old-secret");
    c.credentials.set("baseUrl", "https://qq.example");
    c.user_id = "old-owner";
    c.qr_url = "https://scan";
    c.qr_started_at = "1";
  });
  auto snap = store_channel_credentials(bridge_, "QQ", creds("app-1", " * ", "", "", "", ""));
  ASSERT_TRUE(snap.ok()) << snap.error();
  const MobileChannelBinding qq = card("qq");
  EXPECT_EQ(qq.credentials.get("appId"), "app-1");
  EXPECT_EQ(qq.credentials.get("appSecret"), "old-secret");
  EXPECT_EQ(qq.credentials.get("baseUrl"), "https://qq.example");
  EXPECT_EQ(qq.user_id, "") << "a new bot application forgets the owner";
  EXPECT_EQ(qq.qr_status, "绑定成功");
  EXPECT_EQ(qq.qr_url, "");
  EXPECT_EQ(qq.qr_started_at, "");
  EXPECT_EQ(qq.credential_status, "平台凭据已保存");
  EXPECT_TRUE(qq.enabled);
  EXPECT_EQ(qq.thread_id, "t2");
  EXPECT_EQ(qq.status, "已绑定，等待开启平台连接");
  const auto state = codex_toolbox::load_toolbox_state();
  ASSERT_EQ(state.session_bindings.size(), 1u);
  EXPECT_EQ(state.session_bindings[0].note, "mobile-control");
  EXPECT_TRUE(state.session_bindings[0].sync_enabled);
  EXPECT_EQ(state.session_bindings[0].cwd, "/w/t2");
}

// Of the three seeded bindings both "feishu" and "lark" belong to the channel: 3 - 2 + 1 new one
// leaves 2, with the untouched "qq" first.
TEST_F(StoreCredentials, LarkBindingReplacesEverySessionBindingOfTheChannel) {
  sync_threads({"t1"});
  ASSERT_TRUE(codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState& s) {
                for (const char* ch : {"feishu", "lark", "qq"})
                  s.session_bindings.push_back({ch, "x", "", "", "", "", false, "", ""});
                return Ok();
              }).ok());
  ASSERT_TRUE(store_channel_credentials(bridge_, "lark", creds("a", "s", "", "", "", "")).ok());
  const auto state = codex_toolbox::load_toolbox_state();
  ASSERT_EQ(state.session_bindings.size(), 2u);
  EXPECT_EQ(state.session_bindings[0].channel, "qq");
  EXPECT_EQ(state.session_bindings[1].channel, "lark");
  EXPECT_EQ(state.session_bindings[1].thread_id, "t1");
}

// No thread is synced, so there is nothing to bind to. The credentials are saved and the scan
// counts as successful, but the card stays off.
TEST_F(StoreCredentials, WithNothingSyncedTheCardStaysUnbound) {
  auto snap =
      store_channel_credentials(bridge_, "wechat", creds("", "", "tok", "acc", "", "wx-user"));
  ASSERT_TRUE(snap.ok());
  const MobileChannelBinding wx = card("wechat");
  EXPECT_EQ(wx.credentials.get("botToken"), "tok");
  EXPECT_EQ(wx.user_id, "wx-user");
  EXPECT_EQ(wx.credential_status, "平台凭据已保存");
  EXPECT_EQ(wx.qr_status, "绑定成功");
  EXPECT_EQ(wx.status, "未绑定");
  EXPECT_FALSE(wx.enabled);
  EXPECT_EQ(wx.thread_id, "");
  EXPECT_TRUE(codex_toolbox::load_toolbox_state().session_bindings.empty());
}

// The bot token is a blank, and an account id alone does not satisfy WeChat. The call still
// returns ok; the failure shows on the card only.
TEST_F(StoreCredentials, AConfirmationWithoutCredentialsIsNotReportedAsSaved) {
  // With a thread available, the missing binding at the end can only come from the missing
  // credentials.
  sync_threads({"t1"});
  edit_card("wechat", [](MobileChannelBinding& c) {
    c.credential_status = "earlier";
    c.qr_device_code = "code";
    c.qr_data_url = "data:image/png;base64,x";
    c.qr_started_at = std::to_string(foundation::now_millis());
  });
  auto snap = store_channel_credentials(bridge_, "wechat", creds("", "", " ", "acc", "", ""));
  ASSERT_TRUE(snap.ok());
  const MobileChannelBinding wx = card("wechat");
  EXPECT_EQ(wx.qr_status, "绑定未返回平台凭据，请重新扫码");
  EXPECT_EQ(wx.last_error, "请先扫码绑定微信");
  EXPECT_EQ(wx.credential_status, "earlier");
  // The scan's code survives, where a success clears the scan fields.
  EXPECT_EQ(wx.qr_device_code, "code");
  EXPECT_FALSE(wx.enabled);
  EXPECT_EQ(wx.thread_id, "");
  EXPECT_TRUE(codex_toolbox::load_toolbox_state().session_bindings.empty());
}

}  // namespace
}  // namespace lumenhold::mobile
