// The Grok CLI as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include "profiles/tool.h"

namespace lumenhold::grok {

// "grok", "Grok": the store's entries for the tray, the switch (fails at once
// while another Grok switch runs), grok_profiles.json in the backups as
// "grok-<stamp>.json" checked by the store's reader before a restore, and
// ~/.grok/config.toml in backups/grok-runtime.
profiles::ToolDescriptor grok_tool();

}  // namespace lumenhold::grok
