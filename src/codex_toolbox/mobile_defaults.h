// What the toolbox store needs of the mobile remote before that area exists:
// the machine's name and local address, and the fresh card of a channel (by
// its kept rules, channel_card.h). Addresses come from the outside-hosts
// table, so tests point them at loopback.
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

// The clone address of the program's own plug-in marketplace.
std::string default_marketplace_source();

// The channel's name normalised, "未绑定", and the defaults of its fields.
MobileChannelBinding new_mobile_channel_binding(std::string_view channel);

}  // namespace lumenhold::codex_toolbox
