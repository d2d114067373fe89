/*
 * Runs the WeChat QR binding against the loopback iLink fake, from asking for a code to storing
 * the credentials a confirmation brings. Starting a binding only sets the work going; its outcome
 * shows up later on the card, so the tests wait for card fields to change. Status polls, in
 * contrast, return their result directly, but they need the code that an earlier binding left on
 * the card. Pictures are checked by reading them back with a real barcode scanner.
 */
#include <cstdio>
#include <fstream>

#include "channels/wechat/wechat_qr.h"
#include "codex_toolbox/state_store.h"
#include "foundation/base64.h"
#include "mobile/qr_binding.h"
#include "unit/channels/wechat_fake.h"

namespace lumenhold::testing {
namespace {

using foundation::Json;

// What zbarimg reads from a PNG data URL.
std::string decode_qr(const std::string& data_url, const std::filesystem::path& dir) {
  const std::string prefix = "data:image/png;base64,";
  // Only EXPECT works here, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(data_url.rfind(prefix, 0), 0u);
  auto bytes = foundation::base64_decode(data_url.substr(prefix.size()));
  EXPECT_TRUE(bytes.ok());
  const auto file = dir / "qr.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the scanner opens it. A later call overwrites the same file.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  std::string out;
  // Needs zbarimg on the PATH. If it is missing, the output is empty and the caller's comparison
  // fails.
  FILE* p = ::popen(("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Width from the PNG header (big-endian at offset 16).
  const auto& b = *bytes;
  // The bytes 0, 0, 1, 44 would give 256 + 44 = 300 pixels.
  const unsigned width = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
  EXPECT_GE(width, 240u);
  EXPECT_EQ(b[24], 8);  // bit depth
  EXPECT_EQ(b[25], 0);  // grey
  return out;
}

class QrTest : public WechatTest {
 protected:
  // Starts a binding (once the last worker has ended) and waits for it.
  void run_binding() {
    // The start is repeated on each round: while an earlier worker is still running, it only puts
    // the busy line on the card. The first round that shows another line has started the new
    // binding.
    ASSERT_TRUE(wait_for([&] {
      EXPECT_TRUE(channels::start_wechat_qr_binding().ok());
      return card("wechat").qr_status != "微信二维码正在生成中，请稍等";
    }));
    // Leaving both interim lines means that the worker has written its outcome, whether success or
    // failure, so callers must still check which one it was.
    ASSERT_TRUE(wait_for([&] {
      const std::string s = card("wechat").qr_status;
      return s != "正在请求微信绑定二维码..." && s != "微信二维码正在生成中，请稍等";
    }));
  }
  static std::string qr_answer(const Json& extra) {
    // Fields in extra are merged over these two and replace them where the names match.
    Json a = {{"ret", 0}, {"qrcode", "code-1"}};
    a.update(extra);
    return FakeIlink::ok(a.dump());
  }
};

TEST_F(QrTest, AWebAddressIsDrawnAsAScannablePng) {
  const std::string address = "https://liteapp.weixin.qq.com/q/abc?qrcode=code-1&bot_type=3";
  ilink_.script("/ilink/bot/get_bot_qrcode", qr_answer({{"qrcode_img_content", address}}));
  // The stored base is ignored for a new binding: the request still reaches the fake, and the card
  // ends up with the fake's address.
  edit_card("wechat", [&](auto& c) { c.credentials.set("baseUrl", "https://custom.example"); });
  run_binding();
  const auto c = card("wechat");
  EXPECT_EQ(c.qr_status, "请用手机微信扫描二维码，并在手机上确认绑定");
  EXPECT_EQ(c.qr_device_code, "code-1");
  EXPECT_EQ(c.credentials.get("baseUrl"), ilink_.base());
  EXPECT_EQ(decode_qr(c.qr_data_url, home_.root()), address);
  const auto asked = ilink_.requests_to("/ilink/bot/get_bot_qrcode");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/ilink/bot/get_bot_qrcode?bot_type=3");
  EXPECT_EQ(Json::parse(asked[0].body), Json::parse(R"({"local_token_list":[]})"));
  // No bot token exists before the binding, so the request carries no Authorization header.
  EXPECT_FALSE(asked[0].header("Authorization"));

  // A longer text must still scan, and drawing it twice must give the same data URL.
  auto long_text = mobile::qr_png_data_url(std::string(300, 'x'));
  ASSERT_TRUE(long_text.ok());
  EXPECT_EQ(*long_text, *mobile::qr_png_data_url(std::string(300, 'x')));
  EXPECT_EQ(decode_qr(*long_text, home_.root()), std::string(300, 'x'));
}

TEST_F(QrTest, ImagesAreTakenAsGivenOrRefused) {
  // Bare base64 image data is accepted: its line breaks are removed and the data URL prefix is put
  // in front.
  ilink_.script("/ilink/bot/get_bot_qrcode",
                qr_answer({{"qrcode_img_content", "iVBORw0KGgo\nAAAA\r\nBBBB"}}));
  run_binding();
  EXPECT_EQ(card("wechat").qr_data_url, "data:image/png;base64,iVBORw0KGgoAAAABBBB");

  // An SVG data URL is refused even in mixed case, and so is text that is neither an image nor a
  // web address.
  for (const char* bad : {"DATA:image/SVG+xml;base64,PHN2Zz4=", "just some text"}) {
    ilink_.script("/ilink/bot/get_bot_qrcode", qr_answer({{"qrcode_img_content", bad}}));
    run_binding();
    const auto c = card("wechat");
    EXPECT_EQ(c.qr_status, "微信二维码生成失败") << bad;
    EXPECT_EQ(c.last_error, channels::kWechatQrRefused) << bad;
    // The picture from the successful binding above must not remain beside the failure.
    EXPECT_EQ(c.qr_data_url, "");
  }
  // Without a qrcode field there is nothing to poll for later, so the binding fails and quotes the
  // whole answer.
  ilink_.script("/ilink/bot/get_bot_qrcode", FakeIlink::ok(R"({"qrcode_url":"https://x"})"));
  run_binding();
  EXPECT_EQ(card("wechat").last_error, R"(微信二维码接口未返回绑定码：{"qrcode_url":"https://x"})");
}

TEST_F(QrTest, TwoQuickStartsMakeOneRequest) {
  // The first request is held until the second start has shown the busy line.
  std::atomic<bool> busy_seen{false};
  ilink_.hold_path("/ilink/bot/get_bot_qrcode", [&] { return busy_seen.load(); });
  // Set as the default and not scripted once, so that a second request would get a valid answer
  // too and only the count below would reveal it.
  ilink_.set_default("/ilink/bot/get_bot_qrcode", qr_answer({{"qrcode_url", "https://a"}}));
  ASSERT_TRUE(channels::start_wechat_qr_binding().ok());
  ASSERT_TRUE(channels::start_wechat_qr_binding().ok());
  EXPECT_EQ(card("wechat").qr_status, "微信二维码正在生成中，请稍等");
  busy_seen = true;
  // Once the code is on the card, the held request is past the predicate, which refers to the
  // local busy_seen.
  ASSERT_TRUE(wait_for([&] { return card("wechat").qr_device_code == "code-1"; }));
  EXPECT_EQ(ilink_.requests_to("/ilink/bot/get_bot_qrcode").size(), 1u);
}

TEST_F(QrTest, StatusPollsTellTheStepAndAConfirmationStoresTheCredentials) {
  // No binding has run yet, so there is no code to ask about.
  ASSERT_FALSE(channels::poll_wechat_qr_binding_body(bridge_, std::nullopt).ok());
  EXPECT_EQ(channels::poll_wechat_qr_binding_body(bridge_, std::nullopt).error(),
            "请先生成微信绑定二维码");
  ilink_.script("/ilink/bot/get_bot_qrcode", qr_answer({{"qrcode_url", "https://a"}}));
  run_binding();
  // The padded " expired " shows that the status is trimmed before it is matched.
  struct Case {
    const char* status;
    const char* line;
  } cases[] = {{"scaned", "微信已扫码，请在手机上确认"},
               {" expired ", "微信二维码已过期，请重新生成"},
               {"need_verifycode", "微信需要验证码，请按手机提示输入验证码"},
               {"binded_redirect", "该微信机器人已绑定过，请重新生成或换绑"},
               {"wait", "等待微信扫码确认"}};
  for (const Case& c : cases) {
    ilink_.script("/ilink/bot/get_qrcode_status", FakeIlink::ok(Json{{"status", c.status}}.dump()));
    // The typed code is trimmed at both ends and then percent-encoded, so " 12 34&5 " is sent as
    // 12%2034%265 and its ampersand cannot begin a new parameter.
    auto polled = channels::poll_wechat_qr_binding_body(bridge_, std::string(" 12 34&5 "));
    ASSERT_TRUE(polled.ok()) << polled.error();
    EXPECT_EQ(card("wechat").qr_status, c.line);
    EXPECT_FALSE(card("wechat").qr_data_url.empty());
  }
  EXPECT_EQ(ilink_.requests_to("/ilink/bot/get_qrcode_status").back().target,
            "/ilink/bot/get_qrcode_status?qrcode=code-1&verify_code=12%2034%265");
  // A verification code of spaces only counts as none, and the parameter is left out.
  ilink_.script("/ilink/bot/get_qrcode_status", FakeIlink::ok(R"({"status":"wait"})"));
  ASSERT_TRUE(channels::poll_wechat_qr_binding_body(bridge_, std::string("  ")).ok());
  EXPECT_EQ(ilink_.requests_to("/ilink/bot/get_qrcode_status").back().target,
            "/ilink/bot/get_qrcode_status?qrcode=code-1");

  // Without a bot token the card is not reported as bound.
  ilink_.script("/ilink/bot/get_qrcode_status",
                FakeIlink::ok(R"({"status":"confirmed","ilink_bot_id":"b"})"));
  ASSERT_TRUE(channels::poll_wechat_qr_binding_body(bridge_, std::nullopt).ok());
  EXPECT_NE(card("wechat").qr_status, "绑定成功");
  EXPECT_EQ(card("wechat").credentials.get("botToken"), "");

  ilink_.script("/ilink/bot/get_qrcode_status", FakeIlink::ok(Json{
                                                    {"status", "confirmed"},
                                                    {"bot_token", "tok"},
                                                    {"ilink_bot_id", "bot@im"},
                                                    {"baseurl", ilink_.base() + "/"},
                                                    {"ilink_user_id",
                                                     "owner"}}.dump()));
  // The bot id becomes accountId, the user id becomes the card's owner, and the base address loses
  // its trailing slash.
  ASSERT_TRUE(channels::poll_wechat_qr_binding_body(bridge_, std::nullopt).ok());
  const auto c = card("wechat");
  EXPECT_EQ(c.credentials.get("botToken"), "tok");
  EXPECT_EQ(c.credentials.get("accountId"), "bot@im");
  EXPECT_EQ(c.credentials.get("baseUrl"), ilink_.base());
  EXPECT_EQ(c.user_id, "owner");
}

TEST_F(QrTest, QrStepsOnACard) {
  // The name "feishu" leads to the card stored as "lark". The start time is not passed in; the
  // step sets it by itself.
  auto step = mobile::set_channel_qr_state("feishu", "s", "", "", "e");
  ASSERT_TRUE(step.ok());
  auto c = card("lark");
  EXPECT_EQ(c.qr_status, "s");
  EXPECT_EQ(c.last_error, "e");
  EXPECT_FALSE(c.qr_started_at.empty());
}

}  // namespace
}  // namespace lumenhold::testing
