// The Lark (Feishu) card: its credential fields and the rules the toolbox
// store applies to it.
#pragma once

#include "codex_toolbox/channel_card.h"

namespace lumenhold::channels {

inline constexpr const char* kLarkAppId = "appId";
inline constexpr const char* kLarkAppSecret = "appSecret";
inline constexpr const char* kLarkBotOpenId = "botOpenId";

// "feishu" also names it; App ID and App Secret connect it; the open
// platform is its default base; its QR code (the registration's) is kept
// until the registration ends.
codex_toolbox::ChannelCardRules lark_card_rules();

// The open platform's base (the outside-hosts table's, so tests point it at
// loopback).
std::string lark_default_base_url();

}  // namespace lumenhold::channels
