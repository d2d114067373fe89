/*
 * Runs the Claude Desktop commands and lends those that need it control of the local proxy.
 * Switch, sync and provider status first check that a proxy was lent, then wrap it in a
 * GatewayControl, a set of callbacks through which the claude_desktop functions reach the server.
 * Preparing a gateway and installing it are separate steps: the first may fail, and the second is
 * a function handed back for the caller to run. The other adapters handle profiles, MCP servers
 * and localization without the proxy.
 */
#include "commands/claude_desktop_commands.h"

#include "claude/profile_store.h"
#include "claude_desktop/localization.h"
#include "claude_desktop/mcp_config.h"
#include "claude_desktop/profile_commands.h"
#include "claude_desktop/profile_store.h"
#include "claude_desktop/status.h"
#include "claude_proxy/desktop_gateway.h"
#include "claude_proxy/proxy_server.h"
#include "commands/app_services.h"
#include "foundation/log.h"
#include "profiles/store_notices.h"

namespace lumenhold::commands {

namespace cd = claude_desktop;

namespace {

// The values go in by position, so their order must follow the members of GatewayProfile; two
// swapped neighbours of the same type would still compile. The first is true only for a profile in
// gateway mode.
claude_proxy::GatewayProfile gateway_profile(const cd::ClaudeDesktopProfile& p) {
  return {p.connection_mode == cd::ConnectionMode::kGateway,
          p.base_url,
          p.api_key,
          p.api_format,
          p.model_id,
          p.sonnet_model,
          p.opus_model,
          p.haiku_model,
          p.available_models};
}

// Does the work that can fail and returns the install as a function. Until that function is
// called, the gateway keeps the runtime it had.
Result<std::function<void()>> prepare_gateway(claude_proxy::ProxyServer& proxy,
                                              const cd::ClaudeDesktopProfile& profile,
                                              const std::string& token,
                                              const cd::ProfileList& failovers) {
  std::vector<claude_proxy::GatewayProfile> backups;
  // Failovers are converted in the order given, and an empty list gives no backups.
  for (const auto& f : failovers) backups.push_back(gateway_profile(f));
  auto runtime =
      claude_proxy::build_gateway_runtime(gateway_profile(profile), token, std::move(backups));
  // The build comes before the start, so a profile that gives no runtime does not start the proxy.
  if (!runtime) return std::move(runtime).take_error();
  if (auto s = proxy.start(); !s) return std::move(s).take_error();
  // The closure owns the built runtime but only refers to the proxy, which must outlive it.
  // `built` is const inside the lambda, so a call does not use it up.
  return std::function<void()>(
      [&proxy, built = std::move(runtime).value()] { proxy.gateway().install(built); });
}

}  // namespace

// The callbacks hold a reference to the proxy, so the control must not outlive it. running, port
// and runtime_installed ask the proxy at each call and so follow its current state. clear installs
// an empty runtime and does not itself stop the server.
cd::GatewayControl claude_desktop_gateway_control(claude_proxy::ProxyServer& proxy) {
  return cd::GatewayControl{
      .prepare =
          [&proxy](const cd::ClaudeDesktopProfile& profile, const std::string& token,
                   const cd::ProfileList& failovers) {
            return prepare_gateway(proxy, profile, token, failovers);
          },
      .clear = [&proxy] { proxy.gateway().install(std::nullopt); },
      .runtime_installed = [&proxy] { return proxy.gateway().runtime().has_value(); },
      .proxy_running = [&proxy] { return proxy.running(); },
      .port = [&proxy] { return proxy.port(); },
  };
}

CommandResult switch_claude_desktop_profile(CommandContext& ctx, const IdArgs& args) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  // The control is a temporary that lives until this call returns.
  auto r = cd::apply_claude_desktop_profile(args.id,
                                            claude_desktop_gateway_control(*ctx.services.proxy));
  if (!r) return std::move(r).take_error();
  return cd::to_json(*r);
}

CommandResult sync_claude_desktop_profile(CommandContext& ctx) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  auto r = cd::sync_claude_desktop_profile(claude_desktop_gateway_control(*ctx.services.proxy));
  if (!r) return std::move(r).take_error();
  return cd::to_json(*r);
}

CommandResult get_claude_desktop_provider_status(CommandContext& ctx) {
  if (!ctx.services.proxy) return Err(kNoClaudeProxy);
  return cd::get_claude_desktop_provider_status(
      claude_desktop_gateway_control(*ctx.services.proxy));
}

CommandResult get_claude_desktop_mcp(CommandContext&) {
  return from_generic(cd::get_claude_desktop_mcp());
}

CommandResult set_claude_desktop_mcp_server(CommandContext&, const DesktopMcpArgs& args) {
  // Converted before the setter is called, so a failed conversion leaves the MCP configuration as
  // it was.
  auto config = to_generic(args.config);
  if (!config) return std::move(config).take_error();
  return as_null(cd::set_claude_desktop_mcp_server(args.name, *config));
}

CommandResult remove_claude_desktop_mcp_server(CommandContext&, const NameArgs& args) {
  return as_null(cd::remove_claude_desktop_mcp_server(args.name));
}

CommandResult run_claude_desktop_localization(CommandContext&, const LocalizationArgs& args) {
  auto r = cd::run_claude_desktop_localization(args.action);
  if (!r) return std::move(r).take_error();
  return from_generic(*r);
}

CommandResult add_claude_desktop_profile(CommandContext&, const DesktopInputArgs& args) {
  return as_json(cd::add_claude_desktop_profile(args.input));
}

CommandResult delete_claude_desktop_profile(CommandContext&, const IdArgs& args) {
  return as_null(cd::delete_claude_desktop_profile(args.id));
}

CommandResult get_claude_desktop_profiles(CommandContext&) {
  return profiles::with_notices(cd::to_json(cd::get_claude_desktop_profiles()),
                                cd::claude_desktop_store().notices());
}

// Copies each Claude Code profile into a plain struct, so the import works from values and not
// from the Claude Code store. With no profiles it still runs, on an empty list.
CommandResult import_claude_profiles_to_desktop(CommandContext&) {
  std::vector<cd::ClaudeCodeProfileCopy> sources;
  for (const auto& p : claude::load_claude_profiles().profiles) {
    // Filled by position, like gateway_profile. The API format goes in twice, first as stored and
    // then normalized.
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

// Two views arrive: the first says which profile, the second holds its new contents.
CommandResult update_claude_desktop_profile(CommandContext&, const IdArgs& id,
                                            const DesktopInputArgs& args) {
  return as_json(cd::update_claude_desktop_profile(id.id, args.input));
}

}  // namespace lumenhold::commands
