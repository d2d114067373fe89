// Which Claude Code profiles go through the local proxy, what Claude Code is
// pointed at for them, and the failover pool kept in line with the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "claude/profile_store.h"
#include "claude_proxy/upstream_state.h"

namespace lumenhold::claude {

// True for apiFormat exactly "openai_chat" (not trimmed) or takeover on.
bool profile_uses_proxy(const Profile& p);

claude_proxy::ProxyTarget proxy_target_for_profile(const Profile& p);

// "http://127.0.0.1:<port>": what Claude Code is given for a routed profile.
std::string proxy_base_url();

// The ANTHROPIC_BASE_URL a switch writes for the profile.
std::string effective_base_url(const Profile& p);

// Replaces the proxy's pool with the failover profiles behind the first active
// routed profile (empty otherwise); a pool equal to the current one is left
// alone so its breakers keep their state.
void sync_failover_pool(const std::vector<Profile>& profiles);

// The start-up restore: the first active routed profile of `profiles` becomes
// the proxy's primary, the server is started (a failure is logged) and the
// pool follows the store. Without such a profile nothing changes.
void restore_proxy_routes(const std::vector<Profile>& profiles);
// The same from the stored profiles; the shell's setup step calls it.
void restore_proxy_on_startup();

// True when `url` names the proxy itself (a loopback host on the proxy port),
// which must never become an upstream of its own.
bool is_proxy_loopback_url(std::string_view url);

}  // namespace lumenhold::claude
