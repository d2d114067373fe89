// What the toolbox store needs of the mobile remote before that area exists:
// the machine's name and local address, channel names, and the default card
// of a channel. Addresses come from the outside-hosts table, so tests point
// them at loopback.
#pragma once

#include <string>
#include <string_view>

#include "codex_toolbox/state.h"

namespace lumenhold::codex_toolbox {

// COMPUTERNAME when set (an empty value too), else HOSTNAME likewise, else
// the system's host name, else "Lumenhold". Values that are not UTF-8 are
// passed over.
std::string device_name();

// The local address of a UDP socket connected to the probe host on port 80
// (connecting sends nothing); "127.0.0.1" when any step fails.
std::string local_ip_address();

// Trimmed, ASCII lower-cased; "wx"/"weixin"/"wechat" -> "wechat",
// "feishu"/"lark" -> "lark".
std::string normalize_channel_name(std::string_view channel);

// The WeChat iLink base for "wechat", the Lark open-platform base for
// "lark", else empty.
std::string default_platform_base_url(std::string_view channel);

// The clone address of the program's own plug-in marketplace.
std::string default_marketplace_source();

MobileChannelBinding new_mobile_channel_binding(std::string_view channel);

}  // namespace lumenhold::codex_toolbox
