// The WeChat channel as the mobile bridge sees it: its texts, the text of an
// inbound message, the bot token as its one credential, the start probe
// (no request: the token is checked by the listener's first call) and its
// connection (wechat.h).
#pragma once

#include "mobile/registry.h"

namespace lumenhold::channels {

mobile::ChannelDescriptor wechat_channel();

}  // namespace lumenhold::channels
