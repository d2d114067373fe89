// The WeChat bot QR binding: the QR code asked of iLink on a worker, shown
// on the card, and its status poll, whose confirmation stores the bot token
// on the card (mobile::store_channel_credentials, by the bridge's WeChat
// descriptor).
#pragma once

#include <optional>
#include <string>

#include "codex_toolbox/snapshot.h"
#include "platform/result.h"

namespace lumenhold::mobile {
class MobileBridge;
}  // namespace lumenhold::mobile

namespace lumenhold::channels {

using codex_toolbox::ToolboxSnapshot;

inline constexpr const char* kWechatQrRefused =
    "微信接口没有返回真实可扫码二维码图片，已拒绝展示文本二维码；请重新生成或检查 iLink 接口返回";

// Starts one QR request at a time on a worker; answers at once.
Result<ToolboxSnapshot> start_wechat_qr_binding();
// Whether that worker is still running.
bool wechat_qr_running_for_tests();
// The request itself (the worker's body). Error: the texts of the request.
Status request_wechat_qr();
Result<ToolboxSnapshot> poll_wechat_qr_binding_body(const mobile::MobileBridge& bridge,
                                                    const std::optional<std::string>& verify_code);

}  // namespace lumenhold::channels
