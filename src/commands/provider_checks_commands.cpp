/*
 * Turns balance, health, model-list and speed-test requests into calls of the provider_checks
 * module and its results into JSON. Optional arguments are settled here before the call, and a
 * body's error is returned before its value is read. Of these commands only the health check reads
 * the context, from which it takes the tools.
 */
#include "commands/provider_checks_commands.h"

#include "provider_checks/balance.h"
#include "provider_checks/endpoint_checks.h"
#include "provider_checks/health.h"
#include "provider_checks/site_tokens.h"

namespace lumenhold::commands {

namespace {

// Answers with the returned key as a JSON string. Saving and deleting a token share it, so both
// reply in the same form.
CommandResult key_to_json(Result<std::string> key) {
  if (!key) return std::move(key).take_error();
  return foundation::OrderedJson(*key);
}

// The page's "protocol" value of a model-list fetch: "gemini" asks Google's
// models API, "claude" and "anthropic" the Anthropic shape, anything else
// (absent too) a bearer-key OpenAI-style list. Exact, case-sensitive match.
provider_checks::ModelListShape model_list_shape(const std::optional<std::string>& protocol) {
  using provider_checks::ModelListShape;
  // An absent protocol becomes an empty string, which matches neither test and ends at kBearer;
  // "Gemini" with a capital ends there too.
  const std::string p = protocol.value_or("");
  if (p == "gemini") return ModelListShape::kGoogleModels;
  if (p == "claude" || p == "anthropic") return ModelListShape::kAnthropic;
  return ModelListShape::kBearer;
}

}  // namespace

CommandResult get_site_balance_tokens(CommandContext&) {
  return provider_checks::site_token_summaries();
}

CommandResult save_site_balance_token(CommandContext&, const SiteTokenSaveArgs& args) {
  // A missing user id is passed as an empty string, so the body cannot tell the two apart.
  return key_to_json(provider_checks::save_site_balance_token(args.base_url, args.token,
                                                              args.user_id.value_or("")));
}

CommandResult delete_site_balance_token(CommandContext&, const SiteTokenDeleteArgs& args) {
  return key_to_json(provider_checks::delete_site_balance_token(args.base_url));
}

CommandResult query_provider_balance(CommandContext&, const BalanceQueryArgs& args) {
  auto result = provider_checks::query_provider_balance(args.base_url, args.api_key);
  if (!result) return std::move(result).take_error();
  return provider_checks::to_json(*result);
}

CommandResult check_profiles_health(CommandContext& ctx) {
  // The targets are collected again from ctx.tools on each call; no list is kept between checks.
  auto rows =
      provider_checks::run_health_checks(provider_checks::collect_health_targets(ctx.tools));
  if (!rows) return std::move(rows).take_error();
  return provider_checks::to_json(*rows);
}

CommandResult fetch_available_models(CommandContext&, const ModelListArgs& args) {
  // The optional timeout goes through endpoint_timeout_secs, as in the speed test, so both
  // commands treat an absent value alike.
  auto models = provider_checks::fetch_model_list(
      args.base_url, args.api_key, provider_checks::endpoint_timeout_secs(args.timeout_secs),
      model_list_shape(args.protocol));
  if (!models) return std::move(models).take_error();
  return provider_checks::to_json(*models);
}

CommandResult test_api_endpoints(CommandContext&, const SpeedTestArgs& args) {
  auto results = provider_checks::run_endpoint_speed_test(
      args.urls, provider_checks::endpoint_timeout_secs(args.timeout_secs));
  if (!results) return std::move(results).take_error();
  return provider_checks::to_json(*results);
}

}  // namespace lumenhold::commands
