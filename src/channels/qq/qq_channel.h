// The QQ channel as the mobile bridge sees it: its texts, the text of an
// inbound gateway message (re-deliveries dropped by message id), AppID and
// AppSecret as its credentials, the start probe (a token, then the gateway
// address) and its connection (qq_gateway.h, qq_reply.h).
#pragma once

#include "mobile/registry.h"

namespace lumenhold::channels {

mobile::ChannelDescriptor qq_channel();

}  // namespace lumenhold::channels
