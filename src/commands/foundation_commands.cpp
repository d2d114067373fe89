#include "commands/foundation_commands.h"

#include "commands/app_services.h"
#include "foundation/app_paths.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/opener.h"
#include "foundation/settings.h"
#include "profiles/store_notices.h"
#include "provider_checks/site_tokens.h"
#include "skills/skill_repos.h"

namespace lumenhold::commands {

CommandResult get_app_paths(CommandContext&) { return to_json(foundation::get_app_paths()); }

// The skill repositories and site tokens answer bare lists, so what the page
// must hear of their files (and of the settings file, and of a move of the
// data directory the last program was killed in) rides on the settings
// answer, which the page loads at start and which skips unknown keys when it
// comes back in a save.
CommandResult get_app_settings(CommandContext&) {
  struct Told {
    const foundation::StoreFile& file;
    profiles::StoreNotice meanwhile;
  };
  const Told told[] = {
      {foundation::app_settings_file(), {"设置暂按默认值显示", "the settings show their defaults"}},
      {skills::skill_repos_file(),
       {"技能仓库列表暂按空列表显示", "the skill repositories show as empty"}},
      {provider_checks::site_tokens_file(),
       {"站点令牌列表暂按空列表显示", "the site tokens show as empty"}},
  };
  std::vector<profiles::StoreNotice> notices;
  for (const Told& t : told) {
    auto lock = t.file.lock();
    for (auto& n : profiles::file_notices(t.file, t.meanwhile)) notices.push_back(std::move(n));
  }
  if (auto moved = foundation::take_interrupted_move_notice())
    notices.push_back({std::move(moved->zh), std::move(moved->en)});
  return profiles::with_notices(to_json(foundation::get_app_settings()), notices);
}

CommandResult get_data_dir_info(CommandContext&) {
  return to_json(foundation::get_data_dir_info());
}

CommandResult get_detected_editors(CommandContext&) { return foundation::get_detected_editors(); }

CommandResult pick_data_dir(CommandContext& ctx) {
  auto picked = ctx.app.pick_path({PathRequest::Kind::kFolder, {}, {}});
  if (!picked) return std::move(picked).take_error();
  if (*picked && !is_local_path(**picked)) return foundation::OrderedJson();
  return picked_path_to_json(*picked);
}

CommandResult open_external_target(CommandContext&, const TargetArgs& args) {
  return as_null(foundation::open_external_target(args.target));
}

// An opener's failure still names the folder, for a page on another screen.
CommandResult open_folder(CommandContext& ctx, const PathArgs& args) {
  ctx.error_path = foundation::folder_to_open(args.path);
  return as_text(foundation::open_folder(args.path));
}

CommandResult open_logs_folder(CommandContext& ctx) {
  ctx.error_path = foundation::path_text(foundation::data_dir() / "logs");
  return as_text(foundation::open_logs_folder());
}

// Null, unless a shortcut is saved where no host registers one (the serve
// host): then the answer says it applies in the window program.
CommandResult save_app_settings(CommandContext& ctx, const SettingsArgs& args) {
  auto saved = foundation::save_app_settings(args.settings, ctx.services.hotkey);
  if (!saved) return std::move(saved).take_error();
  if (ctx.services.hotkey.apply || args.settings.global_shortcut.empty())
    return foundation::OrderedJson();
  foundation::OrderedJson answer;
  answer["hotkeyNotice"] =
      "快捷键已保存，在 Lumenhold 窗口程序中生效（当前在浏览器中运行，没有注册快捷键）";
  answer["hotkeyNoticeEn"] =
      "Shortcut saved: it applies in the Lumenhold window program (running in a browser now, no "
      "shortcut is registered)";
  return answer;
}

CommandResult set_data_dir_override(CommandContext&, const OptPathArgs& args) {
  return as_json(foundation::set_data_dir_override(args.path));
}

}  // namespace lumenhold::commands
