// The QQ channel as the mobile bridge sees it: its texts, the text of an
// inbound gateway message (re-deliveries dropped by message id), AppID and
// AppSecret as its credentials, the start probe (a token, then the gateway
// address) and its connection (qq_gateway.h, qq_reply.h).
#pragma once

#include <memory>

#include "channels/qq/qq_gateway.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"

namespace lumenhold::channels {

// The descriptor over `connection`, which it keeps alive.
mobile::ChannelDescriptor qq_channel(std::shared_ptr<QqConnection> connection);
// The descriptor over a fresh connection for `bridge`.
mobile::ChannelDescriptor qq_channel(mobile::MobileBridge& bridge);

}  // namespace lumenhold::channels
