// The Lark (Feishu) channel as the mobile bridge sees it: its texts, the
// text of an inbound bridge message (with an id, re-deliveries dropped, each
// step logged), App ID and App Secret as its credentials, the start probe
// (the long-connection endpoint) and its connection (lark_bridge.h,
// lark_reply.h, lark_registration.h).
#pragma once

#include "mobile/registry.h"

namespace lumenhold::channels {

mobile::ChannelDescriptor lark_channel();

}  // namespace lumenhold::channels
