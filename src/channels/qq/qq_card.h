// The QQ card: its credential fields and the rules the toolbox store applies
// to it.
#pragma once

#include "codex_toolbox/channel_card.h"

namespace lumenhold::channels {

inline constexpr const char* kQqAppId = "appId";
inline constexpr const char* kQqAppSecret = "appSecret";

// App ID and App Secret connect it; its QR code is kept while it is fresh
// and points somewhere usable (an image, a web or QQ link), and drawn when it
// has both an image and a web or QQ link.
codex_toolbox::ChannelCardRules qq_card_rules();

}  // namespace lumenhold::channels
