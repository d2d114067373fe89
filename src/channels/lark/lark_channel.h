// The Lark (Feishu) channel as the mobile bridge sees it: its texts, the
// text of an inbound bridge message (with an id, re-deliveries dropped, each
// step logged), App ID and App Secret as its credentials, the start probe
// (the long-connection endpoint) and its connection (lark_bridge.h,
// lark_reply.h, lark_registration.h).
#pragma once

#include <memory>

#include "channels/lark/lark_bridge.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"

namespace lumenhold::channels {

// The descriptor over `connection`, which it keeps alive.
mobile::ChannelDescriptor lark_channel(std::shared_ptr<LarkConnection> connection);
// The descriptor over a fresh connection for `bridge`.
mobile::ChannelDescriptor lark_channel(mobile::MobileBridge& bridge);

}  // namespace lumenhold::channels
