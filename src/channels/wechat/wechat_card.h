// The WeChat card: its credential fields and the rules the toolbox store
// applies to it.
#pragma once

#include "codex_toolbox/channel_card.h"

namespace lumenhold::channels {

inline constexpr const char* kWechatBotToken = "botToken";
inline constexpr const char* kWechatAccountId = "accountId";

// "wx" and "weixin" also name it; the bot token connects it; iLink is its
// default base; its QR code is shown while it is fresh, has its device code
// and is not an SVG drawing, and drawn from its image (the page has no rule
// of its own: the snapshot says `qrShown`).
codex_toolbox::ChannelCardRules wechat_card_rules();

// iLink's base (the outside-hosts table's, so tests point it at loopback).
std::string wechat_default_base_url();

}  // namespace lumenhold::channels
