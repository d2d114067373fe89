// The WeChat channel as the mobile bridge sees it: its texts, the text of an
// inbound message, the bot token as its one credential, the start probe
// (no request: the token is checked by the listener's first call) and its
// connection (wechat.h).
#pragma once

#include <memory>

#include "channels/wechat/wechat.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"

namespace lumenhold::channels {

// The descriptor over `connection`, which it keeps alive.
mobile::ChannelDescriptor wechat_channel(std::shared_ptr<WechatConnection> connection);
// The descriptor over a fresh connection for `bridge`.
mobile::ChannelDescriptor wechat_channel(mobile::MobileBridge& bridge);

}  // namespace lumenhold::channels
