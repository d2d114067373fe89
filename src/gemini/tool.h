// Gemini as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include "profiles/tool.h"

namespace lumenhold::gemini {

// "gemini", "Gemini": the store's entries for the tray, the switch (fails at
// once while another Gemini switch runs), and gemini_profiles.json in the
// backups as "gemini-<stamp>.json", restored only when this store's reader
// accepts the copy.
profiles::ToolDescriptor gemini_tool();

}  // namespace lumenhold::gemini
