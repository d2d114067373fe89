// Claude Desktop as one of the program's profile tools (see profiles/tool.h).
// It has no tray entries and no dated backups, no link targets it and the
// health check leaves it out; its switch keeps a journal like the others.
#pragma once

#include "claude_desktop/switch.h"
#include "profiles/tool.h"

namespace lumenhold::claude_desktop {

// "claude_desktop", "Claude Desktop": claude_desktop_profiles.json, its
// switch and start-up restore through `gateway` (which must outlive the
// descriptor), and the active marks a killed switch's recovery puts back.
profiles::ToolDescriptor claude_desktop_tool(const GatewayControl& gateway);

}  // namespace lumenhold::claude_desktop
