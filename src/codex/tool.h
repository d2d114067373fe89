// Codex as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include "codex/config_writer.h"
#include "profiles/tool.h"

namespace lumenhold::codex {

// "codex", "Codex": the store's entries for the tray, the switch (waits for
// codex_switch_lock), codex_profiles.json in the backups as
// "codex-<stamp>.json" and Codex's config.toml and auth.json in
// backups/codex-runtime. The switch writes `control_url` (see config_writer.h).
profiles::ToolDescriptor codex_tool(CodexControlUrl control_url = {});

}  // namespace lumenhold::codex
