// Adapters of the provider check commands: balances, site tokens, health,
// model lists and the endpoint speed test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/body_helpers.h"
#include "provider_checks/endpoint_checks.h"

namespace lumenhold::commands {

// Input for saving one site's token. Only user_id may be left out; the adapter then passes an
// empty string.
struct SiteTokenSaveArgs {
  std::string base_url;
  std::string token;
  std::optional<std::string> user_id;
};
// Deletion goes by base_url alone, which is passed on exactly as received.
struct SiteTokenDeleteArgs {
  std::string base_url;
};
struct BalanceQueryArgs {
  std::string base_url;
  std::string api_key;
};
// Both optional fields have a fallback: endpoint_timeout_secs settles an absent timeout_secs, and
// an absent protocol selects the bearer-key list.
struct ModelListArgs {
  std::string base_url;
  std::string api_key;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> protocol;
};
// One timeout_secs is given for the whole list; a single address cannot have its own.
struct SpeedTestArgs {
  std::vector<std::string> urls;
  std::optional<std::uint64_t> timeout_secs;
};

CommandResult get_site_balance_tokens(CommandContext& ctx);
CommandResult save_site_balance_token(CommandContext& ctx, const SiteTokenSaveArgs& args);
CommandResult delete_site_balance_token(CommandContext& ctx, const SiteTokenDeleteArgs& args);
CommandResult query_provider_balance(CommandContext& ctx, const BalanceQueryArgs& args);
CommandResult check_profiles_health(CommandContext& ctx);
CommandResult fetch_available_models(CommandContext& ctx, const ModelListArgs& args);
CommandResult test_api_endpoints(CommandContext& ctx, const SpeedTestArgs& args);

}  // namespace lumenhold::commands
