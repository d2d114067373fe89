// Which Claude Code profiles go through the local proxy, what Claude Code is
// pointed at for them, and the failover pool kept in line with the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "claude/profile_store.h"
#include "claude_proxy/proxy_server.h"
#include "claude_proxy/upstream_state.h"

namespace lumenhold::claude {

// True for apiFormat exactly "openai_chat" (not trimmed) or takeover on.
bool profile_uses_proxy(const Profile& p);

claude_proxy::ProxyTarget proxy_target_for_profile(const Profile& p);

// "http://127.0.0.1:<port>": what Claude Code is given for a routed profile.
std::string proxy_base_url();

// The ANTHROPIC_BASE_URL a switch writes for the profile.
std::string effective_base_url(const Profile& p);

// Replaces the pool of `proxy` with the failover profiles behind the first
// active routed profile (empty otherwise); a pool equal to the current one is
// left alone so its breakers keep their state.
void sync_failover_pool(const std::vector<Profile>& profiles, claude_proxy::ProxyServer& proxy);

// While it lives, the proxy it was given follows the Claude store: after
// every save of the store (on the saving thread), sync_failover_pool runs on
// it and, while it has a primary, the primary takes the current key, base URL
// and model of the first active routed profile (an edit of the profile in use
// takes effect at once, without a switch). One follows at a time: a newer
// follower takes over until it ends, then the one before it follows again.
// The shell keeps one for its proxy for the program's life; a test that
// needs the store followed makes its own.
class StoreFollower {
 public:
  explicit StoreFollower(claude_proxy::ProxyServer& proxy);
  ~StoreFollower();
  StoreFollower(const StoreFollower&) = delete;
  StoreFollower& operator=(const StoreFollower&) = delete;

 private:
  claude_proxy::ProxyServer* previous_;
};

// The store's own after-save step: the follower's proxy, if any, follows
// `profiles` (profile_store.cpp calls it).
void follow_store_save(const std::vector<Profile>& profiles);

// Records the key a switch gave Claude Code (empty for a profile that does
// not go through the proxy) as the caller key of `proxy`, and keeps it,
// encrypted, in "claude_proxy_caller.json" of the data directory for the
// next start. A failed write is logged; the key in memory holds.
void remember_proxy_caller_key(const std::string& key, claude_proxy::ProxyServer& proxy);

// The start-up restore: the first active routed profile of `profiles` becomes
// the primary of `proxy`, `proxy` is started (a failure is logged) and its
// pool follows the store; the caller key the last switch recorded is taken
// back (a damaged record is logged and the Claude Code page told once).
// Without such a profile nothing changes.
void restore_proxy_routes(const std::vector<Profile>& profiles, claude_proxy::ProxyServer& proxy);
// The same from the stored profiles; the shell's setup step calls it.
void restore_proxy_on_startup(claude_proxy::ProxyServer& proxy);

// True when `url` names the proxy itself (a loopback host on the proxy port),
// which must never become an upstream of its own.
bool is_proxy_loopback_url(std::string_view url);

}  // namespace lumenhold::claude
