// What the channels' QR bindings share: one QR step on a card, a QR code
// drawn as a PNG, and an image text taken as a data URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "platform/result.h"

namespace lumenhold::mobile {

using codex_toolbox::ToolboxSnapshot;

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

}  // namespace lumenhold::mobile
