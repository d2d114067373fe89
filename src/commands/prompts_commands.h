// Adapters of the prompt commands (presets, activation, the CLAUDE.md editor).
#pragma once

#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"
#include "foundation/json.h"

namespace lumenhold::commands {

// What saving a preset takes. An absent id reaches the body as absent, not as an empty string, and
// apps stays unparsed JSON whose shape is not checked at this layer.
struct PromptPresetArgs {
  std::optional<std::string> id;
  std::string name;
  std::string content;
  foundation::OrderedJson apps;
};
// Shared by activation and deletion, which need nothing beyond the id.
struct PromptIdArgs {
  std::string id;
};
// The full text to save as CLAUDE.md, passed on unchanged even when empty.
struct ContentArgs {
  std::string content;
};

CommandResult activate_prompt_preset(CommandContext& ctx, const PromptIdArgs& args);
CommandResult delete_prompt_preset(CommandContext& ctx, const PromptIdArgs& args);
CommandResult get_claude_md(CommandContext& ctx);
CommandResult get_prompt_presets(CommandContext& ctx);
CommandResult get_prompt_templates(CommandContext& ctx);
CommandResult save_claude_md(CommandContext& ctx, const ContentArgs& args);
CommandResult save_prompt_preset(CommandContext& ctx, const PromptPresetArgs& args);

}  // namespace lumenhold::commands
