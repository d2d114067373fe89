// Adapters of the Claude Desktop profile commands.
#pragma once

#include "claude_desktop/profile.h"
#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

struct DesktopInputArgs {
  claude_desktop::ClaudeDesktopProfileInput input;
};

CommandResult add_claude_desktop_profile(CommandContext& ctx, const DesktopInputArgs& args);
CommandResult delete_claude_desktop_profile(CommandContext& ctx, const IdArgs& args);
CommandResult get_claude_desktop_profiles(CommandContext& ctx);
CommandResult import_claude_profiles_to_desktop(CommandContext& ctx);
CommandResult reorder_claude_desktop_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult update_claude_desktop_profile(CommandContext& ctx, const IdArgs& id,
                                            const DesktopInputArgs& args);

}  // namespace lumenhold::commands
