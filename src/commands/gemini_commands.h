// Adapters of the Gemini profile commands.
#pragma once

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/body_helpers.h"
#include "gemini/profile_store.h"

namespace lumenhold::commands {

CommandResult add_gemini_profile(CommandContext& ctx, const gemini::GeminiProfileInput& input);
CommandResult delete_gemini_profile(CommandContext& ctx, const IdArgs& args);
// Has no error branch of its own; what the store has to report comes as notices beside the list.
CommandResult get_gemini_profiles(CommandContext& ctx);
CommandResult get_gemini_status(CommandContext& ctx);
CommandResult import_gemini_current(CommandContext& ctx, const NameArgs& args);
// The ids go to the library in the order received, and the adapter does not look for duplicates or
// gaps.
CommandResult reorder_gemini_profiles(CommandContext& ctx, const IdsArgs& args);
CommandResult switch_gemini_profile(CommandContext& ctx, const IdArgs& args);
// Takes two argument views: the id picks the profile and input carries its fields.
CommandResult update_gemini_profile(CommandContext& ctx, const IdArgs& args,
                                    const gemini::GeminiProfileInput& input);

}  // namespace lumenhold::commands
