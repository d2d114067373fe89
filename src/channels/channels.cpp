#include "channels/channels.h"

#include "channels/lark/lark_channel.h"
#include "channels/qq/qq_channel.h"
#include "channels/wechat/wechat_channel.h"
#include "mobile/registry.h"

namespace lumenhold::channels {

void register_chat_channels() {
  mobile::register_channel(lark_channel());
  mobile::register_channel(qq_channel());
  mobile::register_channel(wechat_channel());
}

}  // namespace lumenhold::channels
