// OpenCode as one of the program's profile tools (see profiles/tool.h).
#pragma once

#include <string>
#include <string_view>

#include "profiles/tool.h"

namespace lumenhold::opencode {

// "opencode", "OpenCode": the store's entries for the tray, the switch (fails
// at once while another OpenCode switch runs), and opencode_profiles.json in
// the backups as "opencode-<stamp>.json", restored only when this store's
// reader accepts the copy. No link targets it. A profile's summary without a
// base URL carries its provider's public endpoint.
profiles::ToolDescriptor opencode_tool();

// The public endpoint of a provider id (trimmed, ASCII lower-cased): openai,
// anthropic, deepseek, moonshotai, openrouter, siliconflow; "" for any other.
std::string opencode_default_base_url(std::string_view provider_id);

}  // namespace lumenhold::opencode
