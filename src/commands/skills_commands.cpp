#include "commands/skills_commands.h"

#include "skills/catalog.h"
#include "skills/search.h"
#include "skills/skill_repos.h"
#include "skills/skills.h"
#include "skills/url_install.h"
#include "skills/zip_install.h"

namespace lumenhold::commands {

CommandResult add_skill_repo(CommandContext& ctx) {
  return as_null(skills::add_skill_repo(ctx.args.text("url"), ctx.args.text("branch")));
}

CommandResult delete_skill(CommandContext& ctx) {
  return as_null(
      skills::delete_skill(ctx.args.text("name"), ctx.args.opt_text("sourceType").value_or("")));
}

CommandResult get_catalog_skills(CommandContext&) {
  return skills::to_json(skills::get_catalog_skills());
}

CommandResult get_skill_repos(CommandContext&) {
  return skills::to_json(skills::load_skill_repos());
}

CommandResult get_skills(CommandContext&) { return skills::to_json(skills::get_skills()); }

CommandResult install_skill_from_url(CommandContext& ctx) {
  return as_null(skills::install_skill_from_url(ctx.args.text("name"), ctx.args.text("url")));
}

CommandResult install_skill_from_zip(CommandContext& ctx) {
  auto r = skills::install_skill_from_zip(ctx.args.text("path"), ctx.args.json("apps"),
                                          ctx.args.opt_flag("overwrite").value_or(false));
  if (!r) return std::move(r).take_error();
  return skills::to_json(*r);
}

CommandResult remove_skill_repo(CommandContext& ctx) {
  return as_null(skills::remove_skill_repo(ctx.args.text("url")));
}

CommandResult save_skill(CommandContext& ctx) {
  return as_null(skills::save_skill(ctx.args.text("name"), ctx.args.text("content"),
                                    ctx.args.opt_text("sourceType").value_or("")));
}

CommandResult search_github_skills(CommandContext& ctx) {
  auto r = skills::search_github_skills(ctx.args.text("query"));
  if (!r) return std::move(r).take_error();
  return skills::to_json(*r);
}

}  // namespace lumenhold::commands
