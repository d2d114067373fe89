// The blocking client's redirects, without sockets: which answers are
// redirects, where their Location points (resolved against the request's
// URL as RFC 3986 5.2 says), and whether one is followed (a request that
// carries a key only within its origin; then the caller's filter).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumenhold::net::internal {

// 301, 302, 303, 307 and 308.
bool is_redirect(long status);

// `location` resolved against the absolute URL `base`.
std::string resolve_url(std::string_view base, std::string_view location);

// Whether a redirect from `from` to `to` is followed: `to` is an absolute
// URL, within `from`'s origin where the request carries a key (`secret`),
// and `filter` (if any) takes it.
bool may_follow(const std::string& from, const std::string& to, bool secret,
                const std::function<bool(const std::string&)>& filter);

}  // namespace lumenhold::net::internal
