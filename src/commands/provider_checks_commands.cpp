#include "commands/provider_checks_commands.h"

#include "provider_checks/site_tokens.h"

namespace lumenhold::commands {

namespace {

CommandResult key_to_json(Result<std::string> key) {
  if (!key) return std::move(key).take_error();
  return foundation::OrderedJson(*key);
}

}  // namespace

CommandResult get_site_balance_tokens(CommandContext&) {
  return provider_checks::site_token_summaries();
}

CommandResult save_site_balance_token(CommandContext&, const SiteTokenSaveArgs& args) {
  return key_to_json(provider_checks::save_site_balance_token(args.base_url, args.token,
                                                              args.user_id.value_or("")));
}

CommandResult delete_site_balance_token(CommandContext&, const SiteTokenDeleteArgs& args) {
  return key_to_json(provider_checks::delete_site_balance_token(args.base_url));
}

}  // namespace lumenhold::commands
