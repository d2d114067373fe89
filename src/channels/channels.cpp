/*
 * Builds each chat channel over the given bridge and registers it there; the order of the calls is
 * the registration order.
 */
#include "channels/channels.h"

#include "channels/lark/lark_channel.h"
#include "channels/qq/qq_channel.h"
#include "channels/wechat/wechat_channel.h"

namespace lumenhold::channels {

void register_chat_channels(mobile::MobileBridge& bridge) {
  bridge.register_channel(lark_channel(bridge));
  bridge.register_channel(qq_channel(bridge));
  bridge.register_channel(wechat_channel(bridge));
}

}  // namespace lumenhold::channels
