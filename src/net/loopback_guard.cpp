/*
 * Decides whether a request may reach a loopback server, working only on header values passed in.
 * The constructor builds the two accepted HOST:PORT texts once; the Host check compares with both,
 * and the Origin check strips the scheme and reuses it. The secret comparison and the bearer
 * parser are free functions that don't touch the guard's state.
 */
#include "net/loopback_guard.h"
#include "foundation/ascii.h"

#include <openssl/crypto.h>

#include "foundation/text.h"

namespace lumenhold::net {

namespace {

constexpr std::string_view kHttp = "http://";

}  // namespace

LoopbackGuard::LoopbackGuard(std::string host, std::uint16_t port, OriginRule rule)
    : own_host_(std::move(host) + ":" + std::to_string(port)),
      localhost_("localhost:" + std::to_string(port)),
      rule_(rule) {}

bool LoopbackGuard::host_allowed(std::optional<std::string_view> host) const {
  return host && (foundation::equals_ignoring_ascii_case(*host, own_host_) ||
                  foundation::equals_ignoring_ascii_case(*host, localhost_));
}

bool LoopbackGuard::origin_allowed(std::optional<std::string_view> origin) const {
  if (!origin) return true;
  if (rule_ == OriginRule::kNone) return false;
  if (origin->size() <= kHttp.size() ||
      !foundation::equals_ignoring_ascii_case(origin->substr(0, kHttp.size()), kHttp))
    return false;
  return host_allowed(origin->substr(kHttp.size()));
}

bool LoopbackGuard::caller_allowed(std::optional<std::string_view> host_header,
                                   std::optional<std::string_view> origin_header) const {
  return host_allowed(host_header) && origin_allowed(origin_header);
}

std::string LoopbackGuard::origin() const { return std::string(kHttp) + own_host_; }

bool secret_matches(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp reads the same count from both buffers, so the sizes must agree first; two empty
  // texts would compare equal, hence the separate empty test.
  if (expected.empty() || given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<std::string_view> bearer_credentials(std::optional<std::string_view> authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization || authorization->size() <= kBearer.size() ||
      !foundation::equals_ignoring_ascii_case(authorization->substr(0, kBearer.size()), kBearer))
    return std::nullopt;
  // A view into the caller's header text, valid only as long as that text; surrounding blanks are
  // kept.
  const std::string_view credentials = authorization->substr(kBearer.size());
  if (credentials.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
  return credentials;
}

}  // namespace lumenhold::net
