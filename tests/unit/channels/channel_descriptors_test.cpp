/*
 * Checks what register_chat_channels gives a bridge for Lark, QQ and WeChat, and what the same
 * registration does to the toolbox cards. The first tests read the descriptors and the running
 * flags straight from a bridge. The later ones use a fixture that registers the rooms before the
 * test body, then pass cards through normalisation, loading and the snapshot. Expiry is judged
 * against a clock the test fixes, so the time limits are met to the millisecond.
 */
#include <gtest/gtest.h>

#include "channels/channels.h"
#include "codex_toolbox/channel_card.h"
#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"
#include "unit/codex_toolbox/toolbox_test_support.h"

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
    // WeChat is the one room here whose connection has no clear function.
    bool has_clear;
  } cases[] = {
      {"lark", "飞书", true, true}, {"qq", "QQ", false, true}, {"wechat", "微信", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto d = bridge.find_channel(c.key);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->label, c.label);
    const mobile::ChannelTexts& t = d->texts;
    // The replied text and watchdog_down are left out of this list, as they have rules of their
    // own below.
    for (const std::string* text :
         {&t.no_card, &t.not_bound, &t.thread_missing, &t.received, &t.synced, &t.failed,
          &t.missing_credentials, &t.credentials_changed, &t.start_line, &t.start_failed_line,
          &t.start_failed, &t.reconnected, &t.reconnect_failed}) {
      EXPECT_FALSE(text->empty());
    }
    // The text is filled exactly where the room reports the reply: present for Lark, empty for QQ
    // and WeChat.
    EXPECT_EQ(t.replied.empty(), !c.reports_the_reply);
    std::size_t holes = 0;
    // The search goes on two characters after each hit, past the "{}" just counted. In "{} {}" it
    // finds 0, then 3, then nothing, which makes two holes.
    for (std::size_t at = t.watchdog_down.find("{}"); at != std::string::npos;
         at = t.watchdog_down.find("{}", at + 2))
      ++holes;
    EXPECT_EQ(holes, 2u) << "the delay and the attempt";
    EXPECT_FALSE(d->sender_key.empty());
    EXPECT_TRUE(d->one_to_one);
    EXPECT_TRUE(d->take_text);
    EXPECT_EQ(d->card.key, c.key) << "the registration names the card";
    // A card must have at least one field marked as needed.
    bool needs_one = false;
    for (const auto& f : d->card.fields) needs_one |= f.needed;
    EXPECT_TRUE(needs_one);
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
    // Two equal pointers would make the checks below meaningless, so the test stops here.
    ASSERT_NE(mine, second.connection_flag(key));
    // Raising the first bridge's flag must show on that bridge alone. The generation it returns is
    // what lower takes to end this same run.
    const auto generation = mine->raise();
    ASSERT_TRUE(generation);
    EXPECT_TRUE(first.connection_running(key));
    EXPECT_FALSE(second.connection_running(key));
    EXPECT_TRUE(mine->lower(*generation));
  }
}

// What the rooms' card rules make of the toolbox state, once registered.
class RoomsCards : public testing::ToolboxTest {
 protected:
  // The registration happens in the constructor, so the rooms' rules are in place before a test
  // body builds or loads a card.
  RoomsCards() { register_chat_channels(bridge_); }
  mobile::MobileBridge bridge_;
};

// Names are trimmed and lower-cased, and "wx" and "weixin" become "wechat". An unknown name such
// as " Other " is kept as "other", and an empty one stays empty.
TEST_F(RoomsCards, NamesSecretsAndTheCardsOfAFreshFile) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {" WX ", "wechat"}, {"Weixin", "wechat"}, {"wechat", "wechat"}, {"FeiShu", "lark"},
      {"lark", "lark"},   {" QQ", "qq"},        {" Other ", "other"}, {"", ""},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(codex_toolbox::normalize_channel_name(in), out);
  EXPECT_EQ(codex_toolbox::new_mobile_channel_binding(" Weixin ").channel, "wechat");
  // The keys are gathered over the cards of the registered rooms. appId names a bot without being
  // a secret, so it appears in the second list and not in this one.
  EXPECT_EQ(
      codex_toolbox::card_field_keys([](const codex_toolbox::CardField& f) { return f.secret; }),
      (std::vector<std::string>{"appSecret", "botToken"}));
  EXPECT_EQ(
      codex_toolbox::card_field_keys([](const codex_toolbox::CardField& f) { return f.names_bot; }),
      (std::vector<std::string>{"appId", "appSecret", "botToken"}));
  // No state was written before, so these are the cards a first load makes.
  const codex_toolbox::ToolboxState s = codex_toolbox::load_toolbox_state();
  ASSERT_EQ(s.mobile_channels.size(), 3u);
  const char* order[] = {"lark", "wechat", "qq"};  // the file's order, not the start order
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.mobile_channels[i].channel, order[i]);
  EXPECT_EQ(s.mobile_channels[0].credentials.get("baseUrl"), "https://open.feishu.cn");
  EXPECT_FALSE(s.mobile_channels[1].credentials.get("baseUrl").empty());
  EXPECT_EQ(s.mobile_channels[2].credentials.get("baseUrl"), "");
}

struct QrCase {
  const char* what;
  const char* channel;
  std::string qr_url, qr_data_url, device_code, started_at;
  // Whether the link or the image is still there after normalisation.
  bool kept;
};

// Each case puts one card into an empty state, normalises it and looks at what is left of the
// code.
TEST_F(RoomsCards, QrCodesExpireByEachRoomsRule) {
  const std::uint64_t now = 1'800'000'000'000;
  // The clock reads now by reference, so now has to be declared first and outlive it.
  foundation::ScopedClock clock([&] { return now; });
  // An age equal to kQrFreshnessMillis still counts as fresh; one millisecond more does not.
  const std::string at_limit = std::to_string(now - codex_toolbox::kQrFreshnessMillis);
  const std::string past_limit = std::to_string(now - codex_toolbox::kQrFreshnessMillis - 1);
  const std::string minute_ago = std::to_string(now - 60'000);
  // The WeChat cases turn on age, a device code that is not blank and an image that is not SVG,
  // whatever its capitals or leading blanks. The QQ cases turn on the target and on a start time
  // that reads as a number: "+" before the digits passes, "-" or blanks do not. Lark keeps its
  // code even without a start time.
  const std::vector<QrCase> cases = {
      {"wechat exactly at the limit", "wechat", "", "data:image/png;base64,x", "d", at_limit, true},
      {"wechat one past", "wechat", "", "data:image/png;base64,x", "d", past_limit, false},
      {"wechat svg", "wechat", "", " DATA:IMAGE/SVG+XML;x", "d", minute_ago, false},
      {"wechat blank code", "wechat", "", "data:image/png;base64,x", " ", minute_ago, false},
      {"wechat in the future", "wechat", "u", "", "d", std::to_string(now + 5), true},
      {"qq mqqapi in capitals", "qq", "MQQAPI://x", "", "", minute_ago, true},
      {"qq qqbot", "qq", "qqbot://x", "", "", minute_ago, true},
      {"qq an image", "qq", "", " data:image/png;base64,x", "", minute_ago, true},
      {"qq minus sign", "qq", "https://x", "", "", "-" + minute_ago, false},
      {"qq plus digits", "qq", "https://x", "", "", "+" + minute_ago, true},
      {"qq blanks", "qq", "https://x", "", "", "   ", false},
      {"qq no usable target", "qq", "ftp://x", "", "", minute_ago, false},
      {"lark never reset", "lark", "https://x", "", "", "", true},
  };
  for (const QrCase& c : cases) {
    SCOPED_TRACE(c.what);
    codex_toolbox::ToolboxState s;
    codex_toolbox::MobileChannelBinding card = codex_toolbox::new_mobile_channel_binding(c.channel);
    card.qr_url = c.qr_url;
    card.qr_data_url = c.qr_data_url;
    card.qr_device_code = c.device_code;
    card.qr_started_at = c.started_at;
    // A status is set beforehand, so that the text checked for an expired code must have replaced
    // it.
    card.qr_status = "waiting";
    s.mobile_channels.push_back(card);
    const auto out = codex_toolbox::normalize_toolbox_state(s).mobile_channels[0];
    // A dropped code loses both link and image; a kept one must still have at least one of them.
    EXPECT_EQ(out.qr_url.empty() && out.qr_data_url.empty(), !c.kept);
    if (!c.kept) {
      // The dropped cases are all QQ or WeChat, so two texts are enough here.
      EXPECT_EQ(out.qr_status, std::string(c.channel) == "qq" ? "QQ 二维码已失效，请重新绑定"
                                                              : "微信二维码已失效，请重新生成");
      EXPECT_EQ(out.qr_device_code, "");
    }
  }
}

// Whether the page draws a card's QR code, as the snapshot says it: the
// room's rule of a kept code and what the page needs to draw it.
TEST_F(RoomsCards, TheSnapshotSaysWhetherEachCardsCodeIsDrawn) {
  const std::uint64_t now = 1'800'000'000'000;
  foundation::ScopedClock clock([&] { return now; });
  const std::string fresh = std::to_string(now - 60'000);
  // 11 * 60'000 is 660,000 ms, old enough for the QQ case below to be hidden.
  const std::string stale = std::to_string(now - 11 * 60'000);
  const std::string png = "data:image/png;base64,AA";
  struct Case {
    const char* what;
    const char* channel;
    std::string qr_url, qr_data_url, device_code, started_at;
    // Being kept and being shown differ: a fresh QQ link without an image survives normalisation
    // in the test above, but is not drawn here. For Lark a link alone is enough.
    bool shown;
  } cases[] = {
      {"no QR at all", "lark", "", "", "", "", false},
      {"lark with only a link", "lark", "https://x", "", "", "", true},
      {"fresh QQ with an authorisation target", "qq", "https://q.qq.com", png, "", fresh, true},
      {"QQ started 11 minutes ago", "qq", "https://q.qq.com", png, "", stale, false},
      {"QQ with a plain text link", "qq", "scan me", png, "", fresh, false},
      {"QQ with a qqbot link", "qq", "qqbot://bind", png, "", fresh, true},
      {"QQ with a link and no image", "qq", "https://q.qq.com", "", "", fresh, false},
      {"fresh WeChat PNG with its device code", "wechat", "", png, "c1", fresh, true},
      {"WeChat SVG is never shown", "wechat", "", " DATA:image/svg+xml;base64,AA", "c1", fresh,
       false},
      {"WeChat without its device code", "wechat", "", png, "", fresh, false},
      {"WeChat with a link and no image", "wechat", "https://x", "", "c1", fresh, false},
      {"a channel without rules shows its image", "other", "", png, "", "", true},
      {"a channel without rules and only a link", "other", "https://x", "", "", "", false},
  };
  // These cards skip normalisation, so qr_code_shown has to judge the age and the target itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codex_toolbox::MobileChannelBinding card = codex_toolbox::new_mobile_channel_binding(c.channel);
    card.qr_url = c.qr_url;
    card.qr_data_url = c.qr_data_url;
    card.qr_device_code = c.device_code;
    card.qr_started_at = c.started_at;
    EXPECT_EQ(codex_toolbox::qr_code_shown(card), c.shown);
    codex_toolbox::ToolboxSnapshot snapshot;
    snapshot.mobile_channels = {card};
    // The page reads this member, so it must agree with the direct call above.
    EXPECT_EQ(codex_toolbox::to_json(snapshot)["mobileChannels"][0]["qrShown"], c.shown);
  }
}

}  // namespace
}  // namespace lumenhold::channels
