// Adapters of the Codex profile commands.
#pragma once

#include "codex/profile_commands.h"
#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::smart_control {
class SmartControl;
}  // namespace lumenhold::smart_control

namespace lumenhold::commands {

// What a Codex switch writes as `chatgpt_base_url`: the URL of `control`'s
// service, asked at the write; the default without one (null).
codex::CodexControlUrl codex_control_url_of(smart_control::SmartControl* control);

CommandResult add_codex_profile(CommandContext& ctx, const codex::CodexProfileInput& input);
CommandResult backup_codex_runtime(CommandContext& ctx);
CommandResult delete_codex_profile(CommandContext& ctx, const IdArgs& args);
CommandResult get_codex_diagnostics(CommandContext& ctx);
CommandResult get_codex_profiles(CommandContext& ctx);
CommandResult get_codex_status(CommandContext& ctx);
CommandResult import_codex_current(CommandContext& ctx, const NameArgs& args);
CommandResult reorder_codex_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult switch_codex_profile(CommandContext& ctx, const IdArgs& args);
CommandResult switch_codex_to_account_login(CommandContext& ctx);
CommandResult update_codex_profile(CommandContext& ctx, const IdArgs& args,
                                   const codex::CodexProfileInput& input);

}  // namespace lumenhold::commands
