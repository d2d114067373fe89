// The Claude Desktop page's status card: installed, the mode and profile in
// use, whether the gateway runs, where the program's library entry lives, and
// one warning. Reads only; never fails.
#pragma once

#include "claude_desktop/switch.h"
#include "foundation/json.h"

namespace lumenhold::claude_desktop {

// {"installed","supported","mode","activeProfileId","activeProfileName",
//  "profilePath","gatewayRunning","gatewayUrl","warning"} in this order.
foundation::OrderedJson get_claude_desktop_provider_status(const GatewayControl& gateway);

}  // namespace lumenhold::claude_desktop
