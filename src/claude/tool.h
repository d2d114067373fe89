// Claude Code as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include "claude_proxy/proxy_server.h"
#include "profiles/tool.h"

namespace lumenhold::claude {

// "claude", "Claude": the store's entries for the tray, the switch (its own
// switch lock; a busy one fails at once; reads the shared cancel flag), and
// profiles.json in the backups as "profiles-<stamp>.json". A routed switch
// and the start-up step start `proxy`, which must outlive the descriptor.
profiles::ToolDescriptor claude_tool(claude_proxy::ProxyServer& proxy);

}  // namespace lumenhold::claude
