/*
 * Describes the WeChat channel to the mobile bridge and to the toolbox store. The descriptor
 * bundles status texts, message readers, the start probe and the callbacks that start, stop and
 * reply, all working on one shared WechatConnection. The card rules, which the descriptor also
 * carries, say which credentials the card has and when its QR code may be shown.
 */
#include "channels/wechat/wechat_channel.h"

#include "channels/wechat/wechat_card.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/state_store.h"
#include "foundation/ascii.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/platform_requests.h"
#include "mobile/remote.h"
#include "net/outside_hosts.h"

namespace lumenhold::channels {

namespace {

// Sends nothing and leaves the client unused: it works out the gateway from the card's base URL
// and reports its host.
Result<mobile::ProbeOutcome> probe_wechat(net::HttpClient&, const MobileChannelBinding& card) {
  const std::string gateway =
      mobile::platform_base_url(card.credentials.get(mobile::kBaseUrlField), "wechat");
  return mobile::ProbeOutcome{gateway,
                              "微信 iLink 凭据已验证：" + mobile::gateway_display_host(gateway)};
}

}  // namespace

mobile::ChannelDescriptor wechat_channel(std::shared_ptr<WechatConnection> connection) {
  mobile::ChannelDescriptor d;
  d.key = "wechat";
  d.label = "微信";
  d.texts.no_card = "微信通道不存在";
  d.texts.not_bound = "微信通道未绑定会话，消息已忽略";
  d.texts.thread_missing = "微信通道绑定的会话不存在，消息已忽略";
  d.texts.received = "收到微信消息，正在发送给 Codex";
  d.texts.synced = "Codex 回复已同步回微信";
  d.texts.failed = "微信消息处理失败";
  d.texts.missing_credentials = "请先扫码绑定微信";
  d.texts.credentials_changed = "微信凭据变更，停止旧连接";
  d.texts.start_line = "starting wechat listener";
  d.texts.start_failed_line = "wechat listener failed: ";
  d.texts.start_failed = "微信监听启动失败";
  // The first placeholder takes the seconds until the restart, the second the number of the
  // attempt.
  d.texts.watchdog_down = "[mobile-control][watchdog] 微信断线，{}s 后重启（第{}次）";
  d.texts.reconnected = "微信已自动重连";
  d.texts.reconnect_failed = "微信自动重连失败";
  // Must match the key under which parse_wechat_message stores the sender.
  d.sender_key = "senderId";
  // iLink delivers one-to-one chats only.
  d.one_to_one = [](const foundation::Json&) { return true; };
  d.take_text = [](const foundation::Json& message) {
    return mobile::json_first_text_field(message, {"content", "text"});
  };
  d.card = wechat_card_rules();
  d.probe = probe_wechat;
  // Shares ownership with the connection while pointing at its flag member, so whoever holds just
  // the flag still keeps the whole connection alive.
  d.flag = std::shared_ptr<mobile::RunningFlag>(connection, &connection->flag());
  d.connection = {
      [connection](const MobileChannelBinding& card) { return connection->start_listener(card); },
      [connection] { connection->stop_listener(); }, send_wechat_reply, nullptr};
  return d;
}

// The connection holds the bridge by reference, so the bridge must outlive the descriptor and any
// listener started through it.
mobile::ChannelDescriptor wechat_channel(mobile::MobileBridge& bridge) {
  return wechat_channel(std::make_shared<WechatConnection>(bridge));
}

namespace {

bool wechat_code_still_shown(const codex_toolbox::MobileChannelBinding& card) {
  // Lower-cased so that "DATA:IMAGE/SVG+XML" is recognised as well.
  const std::string data_url = foundation::ascii_lower(foundation::trim(card.qr_data_url));
  return !foundation::trim(card.qr_device_code).empty() && codex_toolbox::qr_code_is_fresh(card) &&
         !data_url.starts_with("data:image/svg+xml");
}

// The page draws the code's image.
bool wechat_code_drawable(const codex_toolbox::MobileChannelBinding& card) {
  return !foundation::trim(card.qr_data_url).empty();
}

}  // namespace

std::string wechat_default_base_url() {
  return net::outside_host_url(net::OutsideHost::kWechatIlink);
}

codex_toolbox::ChannelCardRules wechat_card_rules() {
  codex_toolbox::ChannelCardRules rules;
  rules.aliases = {"wx", "weixin"};
  rules.rank = 1;
  // The base URL's default is given as a function, not as its result, so the host table is
  // consulted when the default is asked for and not when the rules are built.
  rules.fields = {{kWechatBotToken, true, true, true, nullptr},
                  {kWechatAccountId, false, false, false, nullptr},
                  {mobile::kBaseUrlField, false, false, false, wechat_default_base_url}};
  rules.qr_still_shown = wechat_code_still_shown;
  rules.qr_drawable = wechat_code_drawable;
  rules.qr_expired_status = "微信二维码已失效，请重新生成";
  return rules;
}

}  // namespace lumenhold::channels
