// Adapters of the skill commands (Claude Code skills and commands, skill
// repositories, the catalogue, installs and the repository search).
#pragma once

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

CommandResult add_skill_repo(CommandContext& ctx);
CommandResult delete_skill(CommandContext& ctx);
CommandResult get_catalog_skills(CommandContext& ctx);
CommandResult get_skill_repos(CommandContext& ctx);
CommandResult get_skills(CommandContext& ctx);
CommandResult install_skill_from_url(CommandContext& ctx);
CommandResult install_skill_from_zip(CommandContext& ctx);
CommandResult remove_skill_repo(CommandContext& ctx);
CommandResult save_skill(CommandContext& ctx);
CommandResult search_github_skills(CommandContext& ctx);

}  // namespace lumenhold::commands
