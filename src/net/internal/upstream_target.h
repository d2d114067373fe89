// Where the upstream client sends a request and what it writes: the URL's
// parts (read by foundation/url.h's WHATWG parser), the environment's proxy
// and its exceptions, and the request as it goes on the wire, in origin
// form, or in absolute form to an HTTP proxy, or as the CONNECT that opens
// a tunnel through one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::net::internal {

struct UpstreamTarget {
  bool tls = false;
  std::string host;  // connected to and verified (an IPv6 address without brackets)
  std::uint16_t port = 80;
  std::string authority;      // the Host header
  std::string origin_form;    // the path and query, "/" at least
  std::string absolute_form;  // the URL without user info or fragment
  // "Basic …" from the URL's user info; empty when it has none.
  std::string authorization;
  std::string key;  // scheme, host and port: the connections kept for it
};

// An absolute http or https URL. Errors: "URL rejected: {parser}",
// "Unsupported protocol: {scheme}".
Result<UpstreamTarget> upstream_target(std::string_view url);

struct ProxySetting {
  enum class Kind : std::uint8_t {
    kHttp,
    kSocks5,   // the client resolves the target's name and sends an address
    kSocks5h,  // the proxy resolves the name
  };
  Kind kind = Kind::kHttp;
  std::string host;
  std::uint16_t port = 1080;  // as libcurl, when the URL names none
  std::string authorization;  // HTTP: "Basic …" from its user info, or empty
  // SOCKS5: the user info, percent-decoded, for RFC 1929 when `login`.
  bool login = false;
  std::string user;
  std::string password;
  std::string key;
};

// An http://, socks5:// or socks5h:// proxy URL (the scheme may be left
// out for http). Errors, which never quote the URL (it may hold a
// password): "Unsupported proxy scheme: {scheme}", "Proxy URL rejected:
// {parser}", "Excessive user name length for proxy auth", "Excessive
// password length for proxy auth" (SOCKS5, past 255 bytes).
Result<ProxySetting> proxy_setting(std::string_view url);

// NO_PROXY as libcurl reads it: names separated by commas (or spaces), each
// matching that host and the hosts under it (a leading dot changes
// nothing), an IP address or an address range with a prefix length
// ("10.0.0.0/8"), or "*" for every host.
class NoProxy {
 public:
  explicit NoProxy(std::string_view list);
  // `host` as UpstreamTarget holds it.
  bool matches(std::string_view host) const;

 private:
  bool all_ = false;
  std::vector<std::string> names_;
};

// The request: the request line (the target in origin form, or in absolute
// form for an HTTP proxy), Host unless the headers hold one, `agent` unless
// they hold a User-Agent, "Accept: */*" unless they hold an Accept, the
// URL's user info as Authorization unless they hold one, the headers (one
// with an empty value is not sent), a Proxy-Authorization for a proxy with
// user info, a length for a body (or a POST or PUT), then the body.
void write_request(std::string& out, const HttpRequest& request, const UpstreamTarget& target,
                   const ProxySetting* proxy, std::string_view agent);

// The CONNECT that opens a tunnel to `target` through `proxy`.
void write_connect(std::string& out, const UpstreamTarget& target, const ProxySetting& proxy,
                   std::string_view agent);

}  // namespace lumenhold::net::internal
