/*
 * Describes QQ to the mobile bridge by building one descriptor with the user-facing texts, the
 * inbound text filter, the start probe, the card rules and the calls that start, stop and reply
 * through a QqConnection. The descriptor's callbacks share ownership of that connection, while the
 * bridge is held by reference and must outlive both. Inbound messages pass through take_qq_text,
 * which gives empty text for those to be ignored. The probe and the card rules work from the card,
 * not from the connection.
 */
#include "channels/qq/qq_channel.h"

#include "channels/qq/qq_card.h"
#include "channels/qq/qq_reply.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/state_store.h"
#include "foundation/ascii.h"
#include "foundation/text.h"
#include "mobile/dispatch.h"
#include "mobile/platform_requests.h"
#include "mobile/remote.h"
#include "net/outside_hosts.h"

namespace lumenhold::channels {

using foundation::Json;

namespace {

// Checks the credentials in two steps, since the gateway request needs the token from the first. A
// failure in either step, or an answer without an address, ends the probe with an error.
Result<mobile::ProbeOutcome> probe_qq(net::HttpClient& client, const MobileChannelBinding& card) {
  // The probe asks for a fresh token: the cache is the replies'.
  auto fetched = fetch_qq_access_token(client, card);
  if (!fetched) return std::move(fetched).take_error();
  const std::string& token = fetched->token;
  static constexpr mobile::PlatformErrorTexts kTexts{
      "QQ 网关请求失败: ", "QQ 网关响应读取失败: ", "QQ 网关返回 HTTP ",
      "QQ 网关返回不是 JSON: ", false};
  net::HttpRequest request;
  request.url = net::outside_host_url(net::OutsideHost::kQqBotApi) + "/gateway";
  request.headers = {{"Authorization", "QQBot " + token}};
  auto gateway = mobile::send_platform_request(client, request, kTexts);
  if (!gateway) return std::move(gateway).take_error();
  const std::string url = mobile::json_first_text_field(*gateway, {"url"});
  if (url.empty()) return Err("QQ 网关地址为空");
  return mobile::ProbeOutcome{url, "QQ WebSocket 网关已验证：" + mobile::gateway_display_host(url)};
}

std::string take_qq_text(mobile::MobileBridge& bridge, const Json& message) {
  const std::string text = mobile::json_first_text_field(message, {"content", "text"});
  if (text.empty()) return "";
  const std::string id = mobile::json_first_text_field(message, {"messageId", "eventId", "id"});
  // The text is looked at first, so a message without any never has its id compared with the seen
  // ones.
  if (mobile::duplicate_message_id(bridge.seen_message_ids("qq"), id)) return "";
  return text;
}

}  // namespace

mobile::ChannelDescriptor qq_channel(std::shared_ptr<QqConnection> connection) {
  // Creates the scan control now, which also registers its stop at shutdown, even if no scan is
  // ever started.
  prepare_qq_connection();
  mobile::ChannelDescriptor d;
  d.key = "qq";
  d.label = "QQ";
  d.texts.no_card = "QQ 通道不存在";
  d.texts.not_bound = "QQ 通道未绑定会话，消息已忽略";
  d.texts.thread_missing = "QQ 通道绑定的会话不存在，消息已忽略";
  d.texts.received = "收到 QQ 消息，正在发送给 Codex";
  d.texts.synced = "Codex 回复已同步回 QQ";
  d.texts.failed = "QQ 消息处理失败";
  d.texts.missing_credentials = "请填写 QQ Bot AppID 和 AppSecret";
  d.texts.credentials_changed = "QQ 凭据变更，停止旧连接";
  d.texts.start_line = "starting qq gateway";
  d.texts.start_failed_line = "qq gateway failed: ";
  d.texts.start_failed = "QQ 网关启动失败";
  d.texts.watchdog_down = "[mobile-control][watchdog] QQ 断线，{}s 后重启（第{}次）";
  d.texts.reconnected = "QQ 已自动重连";
  d.texts.reconnect_failed = "QQ 自动重连失败";
  d.sender_key = "openid";
  // A missing scene counts as not one to one, because only the exact value c2c matches.
  d.one_to_one = [](const Json& m) { return mobile::json_first_text_field(m, {"scene"}) == "c2c"; };
  d.take_text = [&bridge = connection->bridge()](const Json& message) {
    return take_qq_text(bridge, message);
  };
  d.card = qq_card_rules();
  d.probe = probe_qq;
  // Points at the flag but owns the whole connection, so the flag cannot dangle while the
  // descriptor lives.
  d.flag = std::shared_ptr<mobile::RunningFlag>(connection, &connection->flag());
  // The last entry is not tied to this connection: it ends the program-wide scan binding.
  d.connection = {
      [connection](const MobileChannelBinding& card) { return connection->start_gateway(card); },
      [connection] { connection->stop_gateway(); },
      [connection](const MobileChannelBinding& card, const Json& message, std::string_view text) {
        return connection->send_reply(card, message, text);
      },
      cancel_qq_qr_worker};
  return d;
}

mobile::ChannelDescriptor qq_channel(mobile::MobileBridge& bridge) {
  return qq_channel(std::make_shared<QqConnection>(bridge));
}

namespace {

// Either an image or a known link is enough here, where qq_code_drawable needs both: a fresh code
// with only a web link is kept but not drawn. Lower-casing lets a link written in capitals match
// too.
bool qq_code_still_shown(const codex_toolbox::MobileChannelBinding& card) {
  const std::string url = foundation::ascii_lower(foundation::trim(card.qr_url));
  const bool usable = foundation::trim(card.qr_data_url).starts_with("data:image/") ||
                      url.starts_with("http://") || url.starts_with("https://") ||
                      url.starts_with("mqqapi://") || url.starts_with("qqbot://");
  return usable && codex_toolbox::qr_code_is_fresh(card);
}

// The page draws the image and opens the authorisation link beside it.
bool qq_code_drawable(const codex_toolbox::MobileChannelBinding& card) {
  const std::string url = foundation::ascii_lower(foundation::trim(card.qr_url));
  return !foundation::trim(card.qr_data_url).empty() &&
         (url.starts_with("http://") || url.starts_with("https://") ||
          url.starts_with("mqqapi://") || url.starts_with("qqbot://"));
}

}  // namespace

codex_toolbox::ChannelCardRules qq_card_rules() {
  codex_toolbox::ChannelCardRules rules;
  rules.rank = 2;
  rules.fields = {{kQqAppId, false, true, true, nullptr},
                  {kQqAppSecret, true, true, true, nullptr}};
  rules.qr_still_shown = qq_code_still_shown;
  rules.qr_drawable = qq_code_drawable;
  rules.qr_expired_status = "QQ 二维码已失效，请重新绑定";
  return rules;
}

}  // namespace lumenhold::channels
