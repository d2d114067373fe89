// Adapters of the provider check commands: balances, site tokens, health.
#pragma once

#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"

namespace lumenhold::commands {

struct SiteTokenSaveArgs {
  std::string base_url;
  std::string token;
  std::optional<std::string> user_id;
};
struct SiteTokenDeleteArgs {
  std::string base_url;
};
struct BalanceQueryArgs {
  std::string base_url;
  std::string api_key;
};

CommandResult get_site_balance_tokens(CommandContext& ctx);
CommandResult save_site_balance_token(CommandContext& ctx, const SiteTokenSaveArgs& args);
CommandResult delete_site_balance_token(CommandContext& ctx, const SiteTokenDeleteArgs& args);
CommandResult query_provider_balance(CommandContext& ctx, const BalanceQueryArgs& args);
CommandResult check_profiles_health(CommandContext& ctx);

}  // namespace lumenhold::commands
