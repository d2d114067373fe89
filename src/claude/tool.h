// Claude Code as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include "profiles/tool.h"

namespace lumenhold::claude {

// "claude", "Claude": the store's entries for the tray, the switch (its own
// switch lock; a busy one fails at once; reads the shared cancel flag), and
// profiles.json in the backups as "profiles-<stamp>.json".
profiles::ToolDescriptor claude_tool();

}  // namespace lumenhold::claude
