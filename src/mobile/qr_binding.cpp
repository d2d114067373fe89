#include "mobile/qr_binding.h"

#include <png.h>
#include <qrencode.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state_store.h"
#include "codex_toolbox/thread_files.h"
#include "foundation/ascii.h"
#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/platform_requests.h"
#include "mobile/wechat.h"

namespace lumenhold::mobile {

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxState;
using foundation::Json;

namespace {

std::atomic<bool> g_wechat_qr_running{false};  // WECHAT_QR_RUNNING

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_web_address(std::string_view text) {
  return starts_with(text, "http://") || starts_with(text, "https://");
}

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void png_fail(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "";
  png_longjmp(png, 1);
}

// The grey image as PNG bytes; false with `error` set when libpng refuses.
bool encode_grey_png(const std::vector<std::uint8_t>& pixels, unsigned side, std::string& out,
                     std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_fail, nullptr);
  if (!png) {
    error = "png_create_write_struct";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (error.empty()) error = "png_create_info_struct";
    return false;
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < side; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.data() + std::size_t{y} * side));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

Result<Json> qr_request(const foundation::HttpRequest& request, const PlatformErrorTexts& texts,
                        std::uint64_t timeout) {
  auto client = foundation::build_http_client(timeout);
  if (!client) return std::move(client).take_error();
  return send_platform_request(*client, request, texts);
}

void wechat_qr_worker() {
  Status requested = request_wechat_qr();
  if (!requested)
    (void)set_channel_qr_state("wechat", "微信二维码生成失败", "", "", requested.error());
  g_wechat_qr_running = false;
}

}  // namespace

Result<std::string> qr_png_data_url(std::string_view text) {
  const std::string data(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(data.size()),
                        reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) return Err(std::string("生成二维码失败: ") + std::strerror(errno));
  const unsigned modules = static_cast<unsigned>(code->width);
  const unsigned total = modules + 8;
  const unsigned scale = std::max(1u, (240 + total - 1) / total);
  const unsigned side = total * scale;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side, 255);
  for (unsigned my = 0; my < modules; ++my) {
    for (unsigned mx = 0; mx < modules; ++mx) {
      if (!(code->data[std::size_t{my} * modules + mx] & 1)) continue;
      for (unsigned y = (my + 4) * scale; y < (my + 5) * scale; ++y)
        std::memset(pixels.data() + std::size_t{y} * side + (mx + 4) * scale, 0, scale);
    }
  }
  std::string png;
  std::string error;
  if (!encode_grey_png(pixels, side, png, error)) return Err("PNG 编码失败: " + error);
  return "data:image/png;base64," + foundation::base64_encode(png);
}

std::string image_data_url(std::string_view text) {
  const std::string trimmed = foundation::trim(text);
  if (starts_with(trimmed, "data:image/")) return trimmed;
  std::string b64;
  for (char c : trimmed)
    if (c != '\n' && c != '\r' && c != ' ') b64 += c;
  const char* type = nullptr;
  if (b64.size() >= 11 && starts_with(b64, "iVBORw0KGgo"))
    type = "image/png";
  else if (b64.size() < 4)
    type = nullptr;
  else if (starts_with(b64, "/9j/"))
    type = "image/jpeg";
  else if (b64.size() >= 6 && starts_with(b64, "R0lGOD"))
    type = "image/gif";
  else if (b64.size() >= 5 && starts_with(b64, "UklGR"))
    type = "image/webp";
  if (!type) return "";
  return std::string("data:") + type + ";base64," + b64;
}

Result<ToolboxSnapshot> set_channel_qr_state(std::string_view channel, std::string_view qr_status,
                                             std::string_view qr_url, std::string_view qr_data_url,
                                             std::string_view last_error) {
  const std::string name = codex_toolbox::normalize_channel_name(channel);
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, name);
    if (!card) {
      state.mobile_channels.push_back(codex_toolbox::new_mobile_channel_binding(name));
      card = &state.mobile_channels.back();
    }
    card->qr_status = std::string(qr_status);
    card->qr_url = std::string(qr_url);
    card->qr_data_url = std::string(qr_data_url);
    card->last_error = std::string(last_error);
    const bool no_image = foundation::trim(qr_url).empty() && foundation::trim(qr_data_url).empty();
    if (no_image) card->qr_device_code.clear();
    const std::string now = foundation::now_millis_string();
    if (!foundation::trim(qr_status).empty() &&
        (!no_image || foundation::trim(card->qr_started_at).empty()))
      card->qr_started_at = now;
    card->updated_at = now;
    return Ok();
  });
  if (!saved) return Err(saved.error());
  return codex_toolbox::build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> start_wechat_qr_binding() {
  if (g_wechat_qr_running.exchange(true)) {
    (void)set_channel_qr_state("wechat", "微信二维码正在生成中，请稍等", "", "", "");
    return codex_toolbox::build_codex_toolbox_snapshot();
  }
  (void)set_channel_qr_state("wechat", "正在请求微信绑定二维码...", "", "", "");
  try {
    std::thread(wechat_qr_worker).detach();
  } catch (const std::exception& e) {
    g_wechat_qr_running = false;
    (void)set_channel_qr_state("wechat", "微信二维码生成失败", "", "", e.what());
  }
  return codex_toolbox::build_codex_toolbox_snapshot();
}

bool wechat_qr_running() { return g_wechat_qr_running.load(); }

Status request_wechat_qr() {
  static constexpr PlatformErrorTexts kTexts{
      "微信二维码请求失败: ", "微信二维码响应读取失败: ", "微信二维码接口返回 HTTP ",
      "微信二维码返回不是 JSON: ", false};
  const std::string base = codex_toolbox::default_platform_base_url("wechat");
  foundation::HttpRequest request;
  request.method = "POST";
  request.url = base + "/ilink/bot/get_bot_qrcode?bot_type=3";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"local_token_list":[]})";
  auto answer = qr_request(request, kTexts, 15);
  if (!answer) return Err(answer.error());
  if (!platform_code_ok(*answer))
    return Err("微信二维码生成失败：" + platform_error_message(*answer, "接口返回异常"));
  const std::string code = json_first_text_field(*answer, {"qrcode"});
  if (code.empty())
    return Err("微信二维码接口未返回绑定码：" +
               answer->dump(-1, ' ', false, Json::error_handler_t::replace));
  const std::string image_text =
      json_first_text_field(*answer, {"qrcode_img_content", "qrcodeImageContent"});
  const std::string address = json_first_text_field(*answer, {"qrcode_url", "qrcodeUrl", "url"});
  std::string image = image_data_url(image_text);
  for (const std::string* source : {&image_text, &address}) {
    if (!image.empty() || !is_web_address(*source)) continue;
    if (auto drawn = qr_png_data_url(*source)) image = *drawn;
  }
  if (starts_with(foundation::ascii_lower(foundation::trim(image)), "data:image/svg+xml"))
    image.clear();
  if (image.empty()) return Err(kWechatQrRefused);
  return codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, "wechat");
    if (!card) return Ok();
    const std::string now = foundation::now_millis_string();
    card->qr_url.clear();
    card->qr_data_url = image;
    card->qr_device_code = code;
    card->qr_status = "请用手机微信扫描二维码，并在手机上确认绑定";
    card->base_url = base;
    card->qr_started_at = now;
    card->updated_at = now;
    card->last_error.clear();
    return Ok();
  });
}

Result<ToolboxSnapshot> poll_wechat_qr_binding_body(const std::optional<std::string>& verify_code) {
  static constexpr PlatformErrorTexts kTexts{
      "微信扫码状态查询失败: ", "微信扫码状态响应读取失败: ", "微信扫码状态返回 HTTP ",
      "微信扫码状态返回不是 JSON: ", false};
  const ToolboxState state = codex_toolbox::load_toolbox_state();
  const MobileChannelBinding* card =
      codex_toolbox::find_channel_card(state.mobile_channels, "wechat");
  if (!card) return Err("微信通道不存在");
  if (foundation::trim(card->qr_device_code).empty()) return Err("请先生成微信绑定二维码");
  foundation::HttpRequest request;
  request.url = platform_base_url(card->base_url, "wechat") +
                "/ilink/bot/get_qrcode_status?qrcode=" +
                codex_toolbox::percent_encode_query_value(card->qr_device_code);
  const std::string code = verify_code ? foundation::trim(*verify_code) : "";
  if (!code.empty())
    request.url += "&verify_code=" + codex_toolbox::percent_encode_query_value(code);
  auto answer = qr_request(request, kTexts, 35);
  if (!answer) return std::move(answer).take_error();
  const std::string status = json_first_text_field(*answer, {"status"});
  if (status == "confirmed") {
    ChannelCredentials credentials;
    credentials.bot_token = json_first_text_field(*answer, {"bot_token"});
    credentials.account_id = json_first_text_field(*answer, {"ilink_bot_id", "account_id"});
    credentials.base_url = json_first_text_field(*answer, {"baseurl", "base_url"});
    credentials.user_id = json_first_text_field(*answer, {"ilink_user_id", "user_id"});
    return store_channel_credentials("wechat", credentials);
  }
  const char* line = "等待微信扫码确认";
  if (status == "scaned")
    line = "微信已扫码，请在手机上确认";
  else if (status == "expired")
    line = "微信二维码已过期，请重新生成";
  else if (status == "need_verifycode")
    line = "微信需要验证码，请按手机提示输入验证码";
  else if (status == "binded_redirect")
    line = "该微信机器人已绑定过，请重新生成或换绑";
  return set_channel_qr_state("wechat", line, card->qr_url, card->qr_data_url, "");
}

}  // namespace lumenhold::mobile
