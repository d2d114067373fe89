/*
 * Binds a WeChat bot by QR code in two steps. start_wechat_qr_binding sends a worker to fetch a
 * code and put its image and device code on the stored card, while the caller gets a snapshot
 * without waiting. poll_wechat_qr_binding_body then asks iLink about that device code and, once
 * confirmed, stores the credentials. The steps share no memory but the stored card, so polling
 * needs a code to have been saved first.
 */
#include "channels/wechat/wechat_qr.h"

#include <atomic>
#include <exception>
#include <thread>

#include "channels/wechat/wechat.h"
#include "channels/wechat/wechat_card.h"
#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state_store.h"
#include "codex_toolbox/thread_files.h"
#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/platform_requests.h"
#include "mobile/qr_binding.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxState;
using foundation::Json;
using mobile::set_channel_qr_state;

namespace {

// Held from the moment a start wins the exchange until its worker ends or fails to launch.
std::atomic<bool> g_wechat_qr_running{false};  // WECHAT_QR_RUNNING

bool is_web_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

// Builds a client for this one request, since the two calls need different time-outs.
Result<Json> qr_request(const net::HttpRequest& request, const mobile::PlatformErrorTexts& texts,
                        std::uint64_t timeout) {
  auto client = net::build_http_client(timeout);
  if (!client) return std::move(client).take_error();
  return mobile::send_platform_request(*client, request, texts);
}

void wechat_qr_worker() {
  Status requested = request_wechat_qr();
  // The failure is written before the flag is cleared. The other way round, a new start could slip
  // in and have its status overwritten by this old error.
  if (!requested)
    (void)set_channel_qr_state("wechat", "微信二维码生成失败", "", "", requested.error());
  g_wechat_qr_running = false;
}

}  // namespace

Result<ToolboxSnapshot> start_wechat_qr_binding() {
  // The exchange tests and sets in one step, so of two simultaneous callers just one starts a
  // worker.
  if (g_wechat_qr_running.exchange(true)) {
    (void)set_channel_qr_state("wechat", "微信二维码正在生成中，请稍等", "", "", "");
    return codex_toolbox::build_codex_toolbox_snapshot();
  }
  (void)set_channel_qr_state("wechat", "正在请求微信绑定二维码...", "", "", "");
  try {
    std::thread(wechat_qr_worker).detach();
  } catch (const std::exception& e) {
    // No worker exists to clear the flag, and left set it would block each later start.
    g_wechat_qr_running = false;
    (void)set_channel_qr_state("wechat", "微信二维码生成失败", "", "", e.what());
  }
  return codex_toolbox::build_codex_toolbox_snapshot();
}

bool wechat_qr_running_for_tests() { return g_wechat_qr_running.load(); }

Status request_wechat_qr() {
  static constexpr mobile::PlatformErrorTexts kTexts{
      "微信二维码请求失败: ", "微信二维码响应读取失败: ", "微信二维码接口返回 HTTP ",
      "微信二维码返回不是 JSON: ", false};
  const std::string base = wechat_default_base_url();
  net::HttpRequest request;
  request.method = "POST";
  request.url = base + "/ilink/bot/get_bot_qrcode?bot_type=3";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"local_token_list":[]})";
  auto answer = qr_request(request, kTexts, 15);
  if (!answer) return Err(answer.error());
  if (!mobile::platform_code_ok(*answer))
    return Err("微信二维码生成失败：" + mobile::platform_error_message(*answer, "接口返回异常"));
  // The later status poll identifies the binding by this code, so an image without it would be
  // useless.
  const std::string code = mobile::json_first_text_field(*answer, {"qrcode"});
  if (code.empty())
    return Err("微信二维码接口未返回绑定码：" +
               answer->dump(-1, ' ', false, Json::error_handler_t::replace));
  const std::string image_text =
      mobile::json_first_text_field(*answer, {"qrcode_img_content", "qrcodeImageContent"});
  const std::string address =
      mobile::json_first_text_field(*answer, {"qrcode_url", "qrcodeUrl", "url"});
  // The image sent by iLink comes first. If that gives nothing, the first web address among the
  // image field and the address field that can be drawn becomes a PNG QR code made here.
  std::string image = mobile::image_data_url(image_text);
  for (const std::string* source : {&image_text, &address}) {
    if (!image.empty() || !is_web_address(*source)) continue;
    if (auto drawn = mobile::qr_png_data_url(*source)) image = *drawn;
  }
  // An SVG is discarded and so ends in the refusal below; wechat_code_still_shown would hide it on
  // the card anyway.
  if (foundation::ascii_lower(foundation::trim(image)).starts_with("data:image/svg+xml"))
    image.clear();
  if (image.empty()) return Err(kWechatQrRefused);
  // The network work is finished by now, so the store update covers just the field changes.
  return codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, "wechat");
    // The card may have been removed while the request ran; the code is then dropped without an
    // error.
    if (!card) return Ok();
    const std::string now = foundation::now_millis_string();
    card->qr_url.clear();
    card->qr_data_url = image;
    card->qr_device_code = code;
    card->qr_status = "请用手机微信扫描二维码，并在手机上确认绑定";
    // The status poll reads its base from the card, so it asks the same host that issued the code.
    card->credentials.set(mobile::kBaseUrlField, base);
    card->qr_started_at = now;
    card->updated_at = now;
    card->last_error.clear();
    return Ok();
  });
}

Result<ToolboxSnapshot> poll_wechat_qr_binding_body(const mobile::MobileBridge& bridge,
                                                    const std::optional<std::string>& verify_code) {
  static constexpr mobile::PlatformErrorTexts kTexts{
      "微信扫码状态查询失败: ", "微信扫码状态响应读取失败: ", "微信扫码状态返回 HTTP ",
      "微信扫码状态返回不是 JSON: ", false};
  const ToolboxState state = codex_toolbox::load_toolbox_state();
  const MobileChannelBinding* card =
      codex_toolbox::find_channel_card(state.mobile_channels, "wechat");
  if (!card) return Err("微信通道不存在");
  if (foundation::trim(card->qr_device_code).empty()) return Err("请先生成微信绑定二维码");
  net::HttpRequest request;
  request.url = mobile::platform_base_url(card->credentials.get(mobile::kBaseUrlField), "wechat") +
                "/ilink/bot/get_qrcode_status?qrcode=" +
                codex_toolbox::percent_encode_query_value(card->qr_device_code);
  // A missing code and a blank one are treated alike: the parameter is left out of the request.
  const std::string code = verify_code ? foundation::trim(*verify_code) : "";
  if (!code.empty())
    request.url += "&verify_code=" + codex_toolbox::percent_encode_query_value(code);
  auto answer = qr_request(request, kTexts, 35);
  if (!answer) return std::move(answer).take_error();
  const std::string status = mobile::json_first_text_field(*answer, {"status"});
  if (status == "confirmed") {
    mobile::ChannelCredentials credentials;
    credentials.fields.set(kWechatBotToken, mobile::json_first_text_field(*answer, {"bot_token"}));
    credentials.fields.set(kWechatAccountId,
                           mobile::json_first_text_field(*answer, {"ilink_bot_id", "account_id"}));
    credentials.fields.set(mobile::kBaseUrlField,
                           mobile::json_first_text_field(*answer, {"baseurl", "base_url"}));
    credentials.user_id = mobile::json_first_text_field(*answer, {"ilink_user_id", "user_id"});
    return mobile::store_channel_credentials(bridge, "wechat", credentials);
  }
  // Stays in place for a status not named below, an empty one included.
  const char* line = "等待微信扫码确认";
  // The spellings "scaned" and "binded_redirect" are the values compared with the answer;
  // correcting them would break the match.
  if (status == "scaned")
    line = "微信已扫码，请在手机上确认";
  else if (status == "expired")
    line = "微信二维码已过期，请重新生成";
  else if (status == "need_verifycode")
    line = "微信需要验证码，请按手机提示输入验证码";
  else if (status == "binded_redirect")
    line = "该微信机器人已绑定过，请重新生成或换绑";
  // The card's current address and image are passed along again, so a status change does not take
  // the code off the card.
  return set_channel_qr_state("wechat", line, card->qr_url, card->qr_data_url, "");
}

}  // namespace lumenhold::channels
