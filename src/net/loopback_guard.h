// The caller check of every loopback server of the program: the serve host,
// the Claude Code proxy and, later, the Claude Desktop gateway and the Codex
// control service. A request passes when its Host names the server's own
// address ("127.0.0.1:PORT", the bound loopback literal, or "localhost:PORT",
// letter case ignored), its Origin follows the server's rule, and the secret
// it presents matches, compared in constant time. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::net {

enum class OriginRule {
  kNone,       // a program calling directly: any Origin is refused
  kOwnOrigin,  // a page served here: no Origin, or http://HOST:PORT / http://localhost:PORT
};

class LoopbackGuard {
 public:
  // `host` is the loopback literal the server bound (such as "127.0.0.1").
  LoopbackGuard(std::string host, std::uint16_t port, OriginRule rule);

  bool host_allowed(std::optional<std::string_view> host_header) const;
  bool origin_allowed(std::optional<std::string_view> origin_header) const;
  // Both of the above.
  bool caller_allowed(std::optional<std::string_view> host_header,
                      std::optional<std::string_view> origin_header) const;

  // "http://HOST:PORT".
  std::string origin() const;

 private:
  std::string own_host_;   // "127.0.0.1:PORT"
  std::string localhost_;  // "localhost:PORT"
  OriginRule rule_;
};

// True when `given` equals `expected`, in time that depends only on their
// lengths. An empty expected secret matches nothing.
bool secret_matches(std::string_view given, std::string_view expected);

// The credentials of an "Authorization: Bearer X" value (scheme letter case
// ignored): X, or nullopt when the value is of another scheme or X is blank.
std::optional<std::string_view> bearer_credentials(std::optional<std::string_view> authorization);

}  // namespace lumenhold::net
