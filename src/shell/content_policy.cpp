/*
 * Joins a fixed list of directives into one policy string, splicing the caller's origins and
 * script hashes in as they are given.
 */
#include "shell/content_policy.h"

namespace lumenhold::shell {

std::string content_security_policy(const PolicyOrigins& origins,
                                    std::span<const std::string> script_hashes) {
  std::string script_src = "script-src 'self'";
  // Hashes go in unquoted and unchecked, so each must arrive as 'sha256-...' with its single
  // quotes; an empty span leaves just 'self'.
  for (const std::string& hash : script_hashes) script_src += " " + hash;
  const std::string directives[] = {
      "default-src 'self'",
      "img-src 'self' data: asset: " + origins.asset,
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      script_src,
      "connect-src 'self' ipc: " + origins.ipc,
      "object-src 'none'",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::string policy;
  for (const std::string& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

}  // namespace lumenhold::shell
