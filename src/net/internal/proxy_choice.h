// Which proxy the outgoing client takes from the environment, decided
// without reading it: the caller hands in the variables' values.
//
// HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy are read in this
// order; a value that is unset, not UTF-8, blank after trimming or no
// absolute URL is passed over, and so is a loopback host ("localhost",
// 127.0.0.1, [::1]) with no port, port 0 or port 9, which some tools write
// for "no proxy". The first value left is the choice (trimmed, as the user
// spelled it). It carries every request, http and https alike, when the
// client speaks its kind (http://, socks5://, socks5h://); a choice it
// cannot use (https://, socks4://, …) carries nothing: the client connects
// directly, no later variable is tried, and no request fails for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/internal/upstream_target.h"

namespace lumenhold::net::internal {

struct ProxyChoice {
  std::optional<ProxySetting> proxy;  // what carries the requests; none: direct
  std::string chosen;                 // the value chosen, trimmed; empty: none was
  std::string variable;               // the variable it came from
  // Why the chosen value carries nothing ("Unsupported proxy scheme: socks4"),
  // empty when it carries the requests or none was chosen.
  std::string passed_over;
  // The chosen value as a log line may show it: scheme, host and port,
  // never the user name or password.
  std::string shown;
};

// `value_of(name)`: the variable's value, or nothing when it is unset.
using EnvironmentValues = std::function<std::optional<std::string>(const char* name)>;

ProxyChoice choose_proxy(const EnvironmentValues& value_of);

}  // namespace lumenhold::net::internal
