#include "commands/claude_desktop_commands.h"

#include "claude/profile_store.h"
#include "claude_desktop/profile_commands.h"

namespace lumenhold::commands {

namespace cd = claude_desktop;

CommandResult add_claude_desktop_profile(CommandContext&, const DesktopInputArgs& args) {
  return as_json(cd::add_claude_desktop_profile(args.input));
}

CommandResult delete_claude_desktop_profile(CommandContext&, const IdArgs& args) {
  return as_null(cd::delete_claude_desktop_profile(args.id));
}

CommandResult get_claude_desktop_profiles(CommandContext&) {
  return cd::to_json(cd::get_claude_desktop_profiles());
}

CommandResult import_claude_profiles_to_desktop(CommandContext&) {
  std::vector<cd::ClaudeCodeProfileCopy> sources;
  for (const auto& p : claude::load_claude_profiles().profiles) {
    sources.push_back({p.name, p.api_key, p.base_url, p.api_format,
                       claude::normalize_claude_api_format(p.api_format), p.model_id,
                       p.sonnet_model, p.opus_model, p.haiku_model, p.proxy_failover,
                       p.proxy_takeover});
  }
  return as_json(cd::import_claude_profiles_to_desktop(sources));
}

CommandResult reorder_claude_desktop_profiles(CommandContext&, const IdsArgs& args) {
  return as_json(cd::reorder_claude_desktop_profiles(args.ids));
}

CommandResult update_claude_desktop_profile(CommandContext&, const IdArgs& id,
                                            const DesktopInputArgs& args) {
  return as_json(cd::update_claude_desktop_profile(id.id, args.input));
}

}  // namespace lumenhold::commands
