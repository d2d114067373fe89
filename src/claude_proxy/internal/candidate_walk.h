// One Messages request walked over its candidate upstreams behind a set of
// breakers: the proxy's own route and the Claude Desktop gateway share it,
// each with its own breakers and log lines. Every attempt runs on an
// upstream loop and the next starts from where the last ended, so no thread
// waits for an upstream.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "claude_proxy/breaker.h"
#include "claude_proxy/proxy_request.h"
#include "claude_proxy/request_body.h"
#include "claude_proxy/upstream_client.h"
#include "claude_proxy/upstream_state.h"

namespace lumenhold::claude_proxy::internal {

struct WalkRules {
  BreakerTable* breakers = nullptr;
  UpstreamClient* client = nullptr;  // every attempt goes through it
  std::string_view log_prefix;       // "[claude-proxy]"
  // The gateway's walk: only the WARN line of a retryable failure is
  // written, and a reply cut after the client saw part of it still counts
  // as the upstream's success (its 2xx head came in).
  bool gateway = false;
};

// One upstream to try, with its breaker key (breaker_key_of(*target)).
struct Candidate {
  std::shared_ptr<const ProxyTarget> target;
  BreakerKey key;
};
using CandidateList = std::vector<Candidate>;

// Answers `request` exactly once from the first candidate that succeeds;
// `finished` runs once the last attempt is over. Returns at once. With no
// candidates: 503 "所有上游均不可用".
void walk_candidates(std::shared_ptr<ProxyRequest> request, RequestBody body,
                     CandidateList candidates, WalkRules rules, std::function<void()> finished);

}  // namespace lumenhold::claude_proxy::internal
