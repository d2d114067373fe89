// Claude Desktop as start-up recovery sees it (see profiles/tool.h): it has
// no tray entries here, but its switch keeps a journal like the others.
#pragma once

#include "profiles/tool.h"

namespace lumenhold::claude_desktop {

// "claude_desktop", "Claude Desktop": claude_desktop_profiles.json and the
// active marks a killed switch's recovery puts back. Not registered for the
// tray or the dated backups.
profiles::ToolDescriptor claude_desktop_tool();

}  // namespace lumenhold::claude_desktop
