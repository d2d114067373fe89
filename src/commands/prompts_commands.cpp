/*
 * Hands presets, templates and the CLAUDE.md text to the prompts module. The preset and template
 * bodies return their answers directly; the CLAUDE.md pair is converted here, a string into JSON
 * on reading and a bare status into null on saving.
 */
#include "commands/prompts_commands.h"

#include "prompts/prompts.h"
#include "prompts/templates.h"

namespace lumenhold::commands {

CommandResult activate_prompt_preset(CommandContext&, const PromptIdArgs& args) {
  return prompts::activate_prompt_preset(args.id);
}

CommandResult delete_prompt_preset(CommandContext&, const PromptIdArgs& args) {
  return prompts::delete_prompt_preset(args.id);
}

CommandResult get_claude_md(CommandContext&) {
  auto text = prompts::get_claude_md();
  // The error leaves first, since a failed result holds no text to dereference.
  if (!text) return std::move(text).take_error();
  return foundation::OrderedJson(*text);
}

CommandResult get_prompt_presets(CommandContext&) { return prompts::get_prompt_presets(); }

CommandResult get_prompt_templates(CommandContext&) { return prompts::get_prompt_templates(); }

CommandResult save_claude_md(CommandContext&, const ContentArgs& args) {
  return as_null(prompts::save_claude_md(args.content));
}

CommandResult save_prompt_preset(CommandContext&, const PromptPresetArgs& args) {
  return prompts::save_prompt_preset(args.id, args.name, args.content, args.apps);
}

}  // namespace lumenhold::commands
