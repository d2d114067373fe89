// The page's content security policy.
#pragma once

#include <span>
#include <string>

namespace lumenhold::shell {

// The origins a host serves images and commands from, named in the policy
// beside 'self'.
struct PolicyOrigins {
  std::string asset;
  std::string ipc;
};

// Nine directives joined by "; ", with `script_hashes` after 'self' in
// script-src.
std::string content_security_policy(const PolicyOrigins& origins,
                                    std::span<const std::string> script_hashes);

}  // namespace lumenhold::shell
