// QR binding: the WeChat bot QR code and its status poll, plus the two
// two things the QQ scan shares (one QR step on a card; a QR code as a PNG).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "platform/result.h"

namespace lumenhold::mobile {

using codex_toolbox::ToolboxSnapshot;

inline constexpr const char* kWechatQrRefused =
    "微信接口没有返回真实可扫码二维码图片，已拒绝展示文本二维码；请重新生成或检查 iLink 接口返回";

// "data:image/png;base64,..." of `text` as a QR code: level M, 8-bit grey,
// quiet zone 4, modules of ceil(240 / (n + 8)) pixels. Errors:
// "生成二维码失败: {}", "PNG 编码失败: {}".
Result<std::string> qr_png_data_url(std::string_view text);
// A data URL, or Base64 PNG/JPEG/GIF/WebP text as one; else "".
std::string image_data_url(std::string_view text);

// Records one QR step on the channel's card (creating the card). Error: the
// save's text.
Result<ToolboxSnapshot> set_channel_qr_state(std::string_view channel, std::string_view qr_status,
                                             std::string_view qr_url, std::string_view qr_data_url,
                                             std::string_view last_error);

// Starts one QR request at a time on a worker; answers at once.
Result<ToolboxSnapshot> start_wechat_qr_binding();
// Whether that worker is still running.
bool wechat_qr_running();
// The request itself (the worker's body). Error: the texts of the request.
Status request_wechat_qr();
Result<ToolboxSnapshot> poll_wechat_qr_binding_body(const std::optional<std::string>& verify_code);

}  // namespace lumenhold::mobile
