// Adapters of the skill commands (Claude Code skills and commands, skill
// repositories, the catalogue, installs and the repository search).
#pragma once

#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"
#include "foundation/json.h"

namespace lumenhold::commands {

// Adding a repository needs both the address and the branch, while removal goes by the address
// alone.
struct SkillRepoArgs {
  std::string url;
  std::string branch;
};
struct SkillRepoUrlArgs {
  std::string url;
};
// Names the skill to delete. source_type may be absent, which the body sees as an empty string.
struct SkillNameArgs {
  std::string name;
  std::optional<std::string> source_type;
};
// Here too an absent source_type and an empty one reach the body alike.
struct SaveSkillArgs {
  std::string name;
  std::string content;
  std::optional<std::string> source_type;
};
// An absent overwrite means false, here and in SkillZipArgs, so a caller must ask for replacement
// explicitly.
struct SkillUrlArgs {
  std::string name;
  std::string url;
  std::optional<bool> overwrite;
};
// path names the archive, for instance the one pick_skill_zip answered with. apps is handed on as
// unparsed JSON, unchecked at this layer.
struct SkillZipArgs {
  std::string path;
  foundation::OrderedJson apps;
  std::optional<bool> overwrite;
};
struct QueryArgs {
  std::string query;
};

CommandResult add_skill_repo(CommandContext& ctx, const SkillRepoArgs& args);
CommandResult delete_skill(CommandContext& ctx, const SkillNameArgs& args);
CommandResult get_catalog_skills(CommandContext& ctx);
CommandResult get_skill_repos(CommandContext& ctx);
CommandResult get_skills(CommandContext& ctx);
CommandResult install_skill_from_url(CommandContext& ctx, const SkillUrlArgs& args);
CommandResult install_skill_from_zip(CommandContext& ctx, const SkillZipArgs& args);
CommandResult pick_skill_zip(CommandContext& ctx);
CommandResult remove_skill_repo(CommandContext& ctx, const SkillRepoUrlArgs& args);
CommandResult save_skill(CommandContext& ctx, const SaveSkillArgs& args);
CommandResult search_github_skills(CommandContext& ctx, const QueryArgs& args);

}  // namespace lumenhold::commands
