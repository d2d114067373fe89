// OpenCode as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include "profiles/tool.h"

namespace lumenhold::opencode {

// "opencode", "OpenCode": the store's entries for the tray, the switch (fails
// at once while another OpenCode switch runs), and opencode_profiles.json in
// the backups as "opencode-<stamp>.json", restored only when this store's
// reader accepts the copy.
profiles::ToolDescriptor opencode_tool();

}  // namespace lumenhold::opencode
