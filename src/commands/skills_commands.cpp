/*
 * Connects the skill commands to the skills module: repositories, the catalogue, installs from a
 * URL or ZIP, and the search. Absent optional arguments get their defaults here, and results are
 * turned into JSON or null. Picking a ZIP only returns a path; installing it is a separate command
 * that receives the path as an argument.
 */
#include "commands/skills_commands.h"

#include "foundation/text.h"
#include "skills/catalog.h"
#include "skills/search.h"
#include "skills/skill_repos.h"
#include "skills/skills.h"
#include "skills/url_install.h"
#include "skills/zip_install.h"

namespace lumenhold::commands {

CommandResult add_skill_repo(CommandContext&, const SkillRepoArgs& args) {
  return as_null(skills::add_skill_repo(args.url, args.branch));
}

CommandResult delete_skill(CommandContext&, const SkillNameArgs& args) {
  // An absent source type is passed as an empty string, the same as in save_skill.
  return as_null(skills::delete_skill(args.name, args.source_type.value_or("")));
}

CommandResult get_catalog_skills(CommandContext&) {
  return skills::to_json(skills::get_catalog_skills());
}

CommandResult get_skill_repos(CommandContext&) {
  return skills::to_json(skills::load_skill_repos());
}

CommandResult get_skills(CommandContext&) { return skills::to_json(skills::get_skills()); }

CommandResult install_skill_from_url(CommandContext&, const SkillUrlArgs& args) {
  return as_null(
      skills::install_skill_from_url(args.name, args.url, args.overwrite.value_or(false)));
}

CommandResult install_skill_from_zip(CommandContext&, const SkillZipArgs& args) {
  // Replacing an installed skill has to be asked for: an absent overwrite counts as false.
  auto r = skills::install_skill_from_zip(args.path, args.apps, args.overwrite.value_or(false));
  if (!r) return std::move(r).take_error();
  return skills::to_json(*r);
}

CommandResult pick_skill_zip(CommandContext& ctx) {
  // The answer has two layers: the outer result fails when the dialog does, and the inner optional
  // is empty when no path was chosen.
  auto picked = ctx.app.pick_path({PathRequest::Kind::kFile, "ZIP", {"zip"}});
  if (!picked) return std::move(picked).take_error();
  // An empty choice skips this test and is answered below without an error; only a chosen path can
  // be refused.
  if (*picked && !is_local_path(**picked)) {
    // The path may hold bytes that are not valid UTF-8, so it is converted before it joins the
    // message.
    return Err("解析所选文件路径失败: 不是本地文件路径: " + foundation::to_valid_utf8(**picked));
  }
  return picked_path_to_json(*picked);
}

CommandResult remove_skill_repo(CommandContext&, const SkillRepoUrlArgs& args) {
  return as_null(skills::remove_skill_repo(args.url));
}

CommandResult save_skill(CommandContext&, const SaveSkillArgs& args) {
  return as_null(skills::save_skill(args.name, args.content, args.source_type.value_or("")));
}

CommandResult search_github_skills(CommandContext&, const QueryArgs& args) {
  auto r = skills::search_github_skills(args.query);
  if (!r) return std::move(r).take_error();
  return skills::to_json(*r);
}

}  // namespace lumenhold::commands
