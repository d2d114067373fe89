/*
 * Turns the text of target and proxy URLs into the pieces a connection and a request need, decides
 * which hosts go around the proxy, and writes the request head. The parsing functions work out the
 * request forms, credentials and keys once, and make_request_message then copies them in as they
 * are. Hosts are kept without brackets for address parsing, while authorities and keys keep them.
 * The head is measured first and then written into a string of just that size, so both passes must
 * follow the same conditions.
 */
#include "net/internal/upstream_target.h"

#include <charconv>
#include <cstring>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "foundation/ascii.h"
#include "foundation/base64.h"
#include "foundation/url.h"

namespace lumenhold::net::internal {

using namespace std::string_view_literals;
namespace ip = boost::asio::ip;

namespace {

// Gives an empty string when the URL has neither name nor password, which callers take as "no
// header". Decoding comes before the join: a%40b with password c is encoded from "a@b:c".
std::string basic_credentials(const foundation::WhatwgUrl& url) {
  if (url.username.empty() && url.password.empty()) return {};
  return "Basic " + foundation::base64_encode(foundation::percent_decode_text(url.username) + ":" +
                                              foundation::percent_decode_text(url.password));
}

// The size check keeps a lone "[" from passing as both ends. [::1] becomes ::1; the result is a
// view into the argument.
std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_name(std::string_view name, std::string_view lower) {
  return name.size() == lower.size() && foundation::equals_ignoring_ascii_case(name, lower);
}

// Whether the authority of `url` (scheme included) spells a port.
bool names_port(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  const auto colon = url.rfind(':');
  return colon != std::string_view::npos && url.find(']', colon) == std::string_view::npos &&
         colon + 1 < url.size();
}

}  // namespace

Result<UpstreamTarget> upstream_target(std::string_view text) {
  auto url = foundation::parse_whatwg_url(text);
  if (!url) return Err(ErrorKind::kBadUrl, "URL rejected: " + url.error());
  UpstreamTarget t;
  if (url->scheme == "https") {
    t.tls = true;
    // Set before the URL's own port is looked at, which then replaces it.
    t.port = 443;
  } else if (url->scheme != "http") {
    return Err(ErrorKind::kBadUrl, "Unsupported protocol: " + url->scheme);
  }
  if (!url->host || url->host->empty()) return Err(ErrorKind::kBadUrl, "URL rejected: empty host");
  if (url->port) t.port = *url->port;
  t.host = std::string(unbracketed(*url->host));
  // What the Host field shows: brackets kept, and a port only where the parser kept one.
  t.authority = *url->host;
  if (url->port) t.authority.append(":"sv).append(std::to_string(*url->port));
  t.origin_form = url->path.empty() ? "/" : url->path;
  if (url->query) t.origin_form.append("?"sv).append(*url->query);
  t.absolute_form = url->scheme + "://" + t.authority + t.origin_form;
  t.authorization = basic_credentials(*url);
  t.key = url->scheme + "://" + t.authority;
  if (!url->port) t.key.append(":"sv).append(std::to_string(t.port));
  return t;
}

Result<ProxySetting> proxy_setting(std::string_view text) {
  std::string spelled(text);
  // Without this, "proxy.lan:8080" would have its host taken for a scheme.
  if (spelled.find("://") == std::string::npos) spelled.insert(0, "http://");
  auto url = foundation::parse_whatwg_url(spelled);
  if (!url) return Err(ErrorKind::kProxy, "Proxy URL rejected: " + url.error());
  ProxySetting p;
  if (url->scheme == "socks5") {
    p.kind = ProxySetting::Kind::kSocks5;
  } else if (url->scheme == "socks5h") {
    p.kind = ProxySetting::Kind::kSocks5h;
  } else if (url->scheme != "http") {
    return Err(ErrorKind::kProxy, "Unsupported proxy scheme: " + url->scheme);
  }
  if (!url->host || url->host->empty())
    return Err(ErrorKind::kProxy, "Proxy URL rejected: empty host");
  p.host = std::string(unbracketed(*url->host));
  if (url->port) {
    p.port = *url->port;
  } else if (p.kind == ProxySetting::Kind::kHttp && names_port(spelled)) {
    p.port = 80;  // spelled out, and dropped by the parser as http's default
  }
  if (p.kind == ProxySetting::Kind::kHttp) {
    // An HTTP proxy gets a finished header value. A SOCKS5 proxy gets the decoded name and
    // password, and their lengths are checked after decoding because those are the bytes that go
    // on the wire.
    p.authorization = basic_credentials(*url);
  } else if (!url->username.empty() || !url->password.empty()) {
    p.login = true;
    p.user = foundation::percent_decode_text(url->username);
    p.password = foundation::percent_decode_text(url->password);
    if (p.user.size() > 255)
      return Err(ErrorKind::kProxy, "Excessive user name length for proxy auth");
    if (p.password.size() > 255)
      return Err(ErrorKind::kProxy, "Excessive password length for proxy auth");
  }
  p.key = url->scheme + "-proxy://" + *url->host + ":" + std::to_string(p.port);
  return p;
}

NoProxy::NoProxy(std::string_view list) {
  while (!list.empty()) {
    const std::size_t cut = list.find_first_of(", ");
    std::string_view name = trim_ows(list.substr(0, cut));
    list.remove_prefix(cut == std::string_view::npos ? list.size() : cut + 1);
    if (name == "*") all_ = true;
    // With the leading dot gone, ".example.com" covers example.com itself as well as the hosts
    // below it.
    if (name.starts_with('.')) name.remove_prefix(1);
    if (name.ends_with('.')) name.remove_suffix(1);
    name = unbracketed(name);
    if (!name.empty()) names_.push_back(foundation::ascii_lower(name));
  }
}

// A host that is an IP address is compared only with address and network entries, any other host
// only with names. An IPv6 host must come without brackets, or it is taken for a name.
bool NoProxy::matches(std::string_view host) const {
  if (all_) return true;
  std::string h = foundation::ascii_lower(host);
  if (h.ends_with('.')) h.pop_back();
  boost::system::error_code not_ip;
  const ip::address address = ip::make_address(h, not_ip);
  for (const std::string& name : names_) {
    if (!not_ip) {
      const std::size_t slash = name.find('/');
      boost::system::error_code bad;
      const ip::address base = ip::make_address(name.substr(0, slash), bad);
      // Entries that are names, or addresses of the other family, end here; the to_v4() and
      // to_v6() calls below need both sides to be of one family.
      if (bad || base.is_v4() != address.is_v4()) continue;
      if (slash == std::string::npos) {
        if (base == address) return true;
        continue;
      }
      unsigned bits = 0;
      const std::string_view digits = std::string_view(name).substr(slash + 1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), bits).ptr !=
          digits.data() + digits.size())
        continue;
      if (address.is_v4()) {
        // Has to precede the cast and the constructor: 65544 would shrink to 8 as an unsigned
        // short, and network_v4 throws for a prefix above 32.
        if (bits > 32) continue;
        if (ip::network_v4(address.to_v4(), static_cast<unsigned short>(bits)).network() ==
            ip::network_v4(base.to_v4(), static_cast<unsigned short>(bits)).network())
          return true;
      } else {
        if (bits > 128) continue;
        if (ip::network_v6(address.to_v6(), static_cast<unsigned short>(bits)).network() ==
            ip::network_v6(base.to_v6(), static_cast<unsigned short>(bits)).network())
          return true;
      }
      continue;
    }
    // The suffix must start at a label: for "example.com", api.example.com has a dot at 15 - 11 -
    // 1 = 3 and matches, while notexample.com has a "t" at 2 and does not.
    if (h == name ||
        (h.size() > name.size() && h.ends_with(name) && h[h.size() - name.size() - 1] == '.'))
      return true;
  }
  return false;
}

// Measures the head, then fills it. Every piece added to `size` must be written below under the
// same condition; a new field needs both. `request` gives up its body unless the method is HEAD.
Status make_request_message(RequestMessage& message, HttpRequest& request,
                            const UpstreamTarget& target, const ProxySetting* proxy,
                            std::string_view agent) {
  bool has_host = false;
  bool has_agent = false;
  bool has_accept = false;
  bool has_authorization = false;
  const std::string& where = proxy != nullptr ? target.absolute_form : target.origin_form;
  // The size first, so the text is written in one piece of room.
  std::size_t size = request.method.size() + 1 + where.size() + 11 + 2;
  for (const auto& [name, value] : request.headers) {
    // A name counts as present even when its value is blank, so a caller can suppress a default
    // such as User-Agent by passing it empty.
    has_host = has_host || is_name(name, "host");
    has_agent = has_agent || is_name(name, "user-agent");
    has_accept = has_accept || is_name(name, "accept");
    has_authorization = has_authorization || is_name(name, "authorization");
    // As libcurl: a header with nothing after its name is not sent.
    if (!trim_ows(value).empty()) size += name.size() + value.size() + 4;
  }
  constexpr std::string_view kHost = "Host: ";
  constexpr std::string_view kAgent = "User-Agent: ";
  constexpr std::string_view kAccept = "Accept: */*\r\n";
  constexpr std::string_view kAuthorization = "Authorization: ";
  constexpr std::string_view kProxyAuthorization = "Proxy-Authorization: ";
  constexpr std::string_view kLength = "Content-Length: ";
  // An Authorization header from the caller takes the place of the URL's user info.
  const bool user_info = !has_authorization && !target.authorization.empty();
  const bool proxy_user = proxy != nullptr && !proxy->authorization.empty();
  if (!has_host) size += kHost.size() + target.authority.size() + 2;
  if (!has_agent) size += kAgent.size() + agent.size() + 2;
  if (!has_accept) size += kAccept.size();
  if (user_info) size += kAuthorization.size() + target.authorization.size() + 2;
  if (proxy_user) size += kProxyAuthorization.size() + proxy->authorization.size() + 2;
  char length[24];
  std::size_t length_size = 0;
  // POST and PUT state a length even with an empty body: "0" makes length_size 1, so the field is
  // written. An empty GET leaves length_size at 0 and has no such field.
  if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
    length_size = static_cast<std::size_t>(
        std::to_chars(length, length + sizeof length, request.body.size()).ptr - length);
    size += kLength.size() + length_size + 2;
  }
  RequestHead& head = message.base();
  std::string& out = head.text_;
  out.resize(size);
  char* at = out.data();
  // Copies without a bounds check, relying on the size computed above; `at` points into `out`,
  // which must not be resized from here on.
  const auto put = [&](std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  };
  const auto field = [&](std::string_view name, std::string_view value) {
    put(name);
    put(value);
    put("\r\n"sv);
  };
  put(request.method);
  put(" "sv);
  put(where);
  put(" HTTP/1.1\r\n"sv);
  if (!has_host) field(kHost, target.authority);
  if (!has_agent) field(kAgent, agent);
  if (!has_accept) put(kAccept);
  if (user_info) field(kAuthorization, target.authorization);
  if (proxy_user) field(kProxyAuthorization, proxy->authorization);
  for (const auto& [name, value] : request.headers) {
    if (trim_ows(value).empty()) continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  if (length_size > 0) field(kLength, std::string_view(length, length_size));
  put("\r\n"sv);
  head.has_length_ = length_size > 0;
  message.version(11);
  // The body's room goes with the message, and back once it is written.
  if (request.method != "HEAD") {
    // The length was taken from this body earlier, so the move has to come after it.
    message.body() = std::move(request.body);
  } else {
    message.body().clear();
  }
  return Ok();
}

}  // namespace lumenhold::net::internal
