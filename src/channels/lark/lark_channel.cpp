/*
 * Describes Lark to the shared mobile channel code as a descriptor: texts, card rules, a
 * credential probe, message intake and the calls that start, stop and reply. The descriptor's
 * callbacks share ownership of one LarkConnection, so the bridge process lives as long as some
 * copy of them does. Incoming messages pass through take_lark_text, which drops empty and repeated
 * ones before their text goes further.
 */
#include "channels/lark/lark_channel.h"

#include "channels/lark/lark_card.h"
#include "channels/lark/lark_registration.h"
#include "channels/lark/lark_reply.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/dispatch.h"
#include "mobile/platform_requests.h"
#include "mobile/remote.h"
#include "net/outside_hosts.h"

namespace lumenhold::channels {

using foundation::Json;

namespace {

// Checks the credentials by asking the platform for a WebSocket gateway address, without opening a
// connection to it. A failed request, a platform error code and a missing address each end the
// probe with an error of their own.
Result<mobile::ProbeOutcome> probe_lark(net::HttpClient& client, const MobileChannelBinding& card) {
  const Json body = {{"AppID", foundation::trim(card.credentials.get(kLarkAppId))},
                     {"AppSecret", foundation::trim(card.credentials.get(kLarkAppSecret))}};
  auto answer = mobile::read_platform_response(
      client,
      mobile::platform_base_url(card.credentials.get(mobile::kBaseUrlField), "lark") +
          "/callback/ws/endpoint",
      body);
  if (!answer) return std::move(answer).take_error();
  if (!mobile::platform_code_ok(*answer))
    return Err("飞书 WebSocket 网关获取失败：" +
               mobile::platform_error_message(*answer, "接口返回异常"));
  std::string url;
  if (auto data = answer->find("data"); data != answer->end() && data->is_object()) {
    for (const char* key : {"URL", "url"}) {
      auto it = data->find(key);
      if (it != data->end() && it->is_string()) {
        url = foundation::trim(it->get<std::string>());
        break;
      }
    }
  }
  if (url.empty()) return Err("飞书 WebSocket 网关地址为空");
  return mobile::ProbeOutcome{url,
                              "飞书 WebSocket 网关已验证：" + mobile::gateway_display_host(url)};
}

void log_lark_inbound(const std::string& rest) {
  foundation::log_info("[mobile-control][lark] " + rest);
}

// Returns the message text, or "" when the message is to be ignored. Each field is looked up under
// two names.
std::string take_lark_text(mobile::MobileBridge& bridge, const Json& message) {
  const std::string id = mobile::json_first_text_field(message, {"messageId", "message_id"});
  const std::string text = mobile::json_first_text_field(message, {"text", "content"});
  // Comes before the duplicate check, so a message without an id or text never reaches the seen
  // ids.
  if (text.empty() || id.empty()) {
    log_lark_inbound(std::string("ignored empty message: message_id_empty=") +
                     (id.empty() ? "true" : "false") +
                     ", text_empty=" + (text.empty() ? "true" : "false"));
    return "";
  }
  if (mobile::duplicate_message_id(bridge.seen_message_ids("lark"), id)) {
    log_lark_inbound("duplicate message_id=" + id + ", skipped");
    return "";
  }
  // Logs the length in characters, not the text, which keeps what users write out of the log.
  log_lark_inbound("received message: message_id=" + id +
                   ", text_len=" + std::to_string(foundation::char_count(text)));
  return text;
}

}  // namespace

mobile::ChannelDescriptor lark_channel(std::shared_ptr<LarkConnection> connection) {
  mobile::ChannelDescriptor d;
  d.key = "lark";
  d.label = "飞书";
  d.texts.no_card = "飞书通道不存在";
  d.texts.not_bound = "飞书通道未绑定会话，消息已忽略";
  d.texts.thread_missing = "飞书通道绑定的会话不存在，消息已忽略";
  d.texts.received = "收到飞书消息，正在发送给 Codex";
  d.texts.replied = "Codex 已回复，正在同步回飞书";
  d.texts.synced = "Codex 回复已同步回飞书";
  d.texts.failed = "飞书消息处理失败";
  d.texts.send_failed = "飞书回发失败：";
  d.texts.missing_credentials = "请填写飞书 App ID 和 App Secret";
  d.texts.credentials_changed = "飞书凭据变更，停止旧连接";
  d.texts.start_line = "starting lark bridge";
  d.texts.start_failed_line = "lark bridge failed: ";
  d.texts.start_failed = "飞书消息桥启动失败";
  // The first placeholder is the delay in seconds, the second the attempt number; keep that order
  // when rewording.
  d.texts.watchdog_down = "[mobile-control][watchdog] 飞书断线，{}s 后重启（第{}次）";
  d.texts.reconnected = "飞书已自动重连";
  d.texts.reconnect_failed = "飞书自动重连失败";
  d.sender_key = "senderId";
  // Only the exact chat type "p2p" counts as one-to-one; a message without chatType does not.
  d.one_to_one = [](const Json& m) {
    return mobile::json_first_text_field(m, {"chatType"}) == "p2p";
  };
  // Binds to the mobile bridge itself, not to the connection, so the bridge must outlive the
  // descriptor.
  d.take_text = [&bridge = connection->bridge()](const Json& message) {
    return take_lark_text(bridge, message);
  };
  d.logs_steps = true;
  d.card = lark_card_rules();
  d.probe = probe_lark;
  d.clear_before_stop = true;
  // An aliasing pointer: it points at the flag but shares ownership of the whole connection, so
  // the flag can't dangle while a holder still reads it.
  d.flag = std::shared_ptr<mobile::RunningFlag>(connection, &connection->flag());
  // The start, stop and reply callbacks each hold the connection. Clearing a registration needs no
  // connection, so that one is a plain function.
  d.connection = {
      [connection](const MobileChannelBinding& card) { return connection->start_bridge(card); },
      [connection] { connection->stop_bridge(); },
      [connection](const MobileChannelBinding& card, const Json& record, std::string_view text) {
        return connection->send_reply(card, record, text);
      },
      clear_lark_registration};
  return d;
}

// Makes a new connection on every call, so two descriptors built this way have separate flags and
// bridges. Use the other overload to share one.
mobile::ChannelDescriptor lark_channel(mobile::MobileBridge& bridge) {
  return lark_channel(std::make_shared<LarkConnection>(bridge));
}

std::string lark_default_base_url() { return net::outside_host_url(net::OutsideHost::kLarkOpen); }

codex_toolbox::ChannelCardRules lark_card_rules() {
  codex_toolbox::ChannelCardRules rules;
  rules.aliases = {"feishu"};
  rules.rank = 0;
  // App ID and App Secret set the same last two flags, which the optional fields leave off; only
  // the secret sets the first. The base URL passes its default as a function, so the host table is
  // read when that is called, not when the rules are built.
  rules.fields = {{kLarkAppId, false, true, true, nullptr},
                  {kLarkAppSecret, true, true, true, nullptr},
                  {mobile::kBaseUrlField, false, false, false, lark_default_base_url},
                  {kLarkBotOpenId, false, false, false, nullptr}};
  return rules;
}

}  // namespace lumenhold::channels
