// Where the upstream client sends a request and what it writes: the URL's
// parts (read by foundation/url.h's WHATWG parser), the environment's proxy
// and its exceptions, and the request as Beast's http::async_write puts it
// on the wire, in origin form, or in absolute form to an HTTP proxy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>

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

// An absolute http or https URL. Errors (kBadUrl): "URL rejected: {parser}",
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
// out for http). Errors (kProxy), which never quote the URL (it may hold a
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

// The fields of a request that the client writes: the head as it goes on
// the wire, written once (request line, fields and the blank line), for
// Beast's serializer to send as one piece before the body. A Beast Fields
// type, so that the request goes out through http::async_write; it only
// says what a serializer asks (no chunking: a body goes as it is).
class RequestHead {
 public:
  struct writer {
    using const_buffers_type = boost::asio::const_buffer;
    writer(const RequestHead& head, unsigned, boost::beast::http::verb) : head_(head) {}
    const_buffers_type get() const { return {head_.text_.data(), head_.text_.size()}; }

   private:
    const RequestHead& head_;
  };

  const std::string& text() const { return text_; }

 protected:
  boost::beast::string_view get_method_impl() const { return {method_.data(), method_.size()}; }
  boost::beast::string_view get_target_impl() const { return {target_.data(), target_.size()}; }
  boost::beast::string_view get_reason_impl() const { return {}; }
  bool get_chunked_impl() const { return false; }
  bool get_keep_alive_impl(unsigned) const { return true; }
  bool has_content_length_impl() const { return has_length_; }
  void set_method_impl(boost::beast::string_view s) { method_.assign(s.data(), s.size()); }
  void set_target_impl(boost::beast::string_view s) { target_.assign(s.data(), s.size()); }
  void set_reason_impl(boost::beast::string_view) {}
  void set_chunked_impl(bool) {}
  void set_content_length_impl(const boost::optional<std::uint64_t>& n) {
    has_length_ = n.has_value();
  }
  void set_keep_alive_impl(unsigned, bool) {}

 private:
  friend Status make_request_message(
      boost::beast::http::message<true, boost::beast::http::string_body, RequestHead>& message,
      HttpRequest& request, const UpstreamTarget& target, const struct ProxySetting* proxy,
      std::string_view agent);

  std::string text_;
  std::string method_;
  std::string target_;
  bool has_length_ = false;
};

using RequestMessage =
    boost::beast::http::message<true, boost::beast::http::string_body, RequestHead>;

// The request: the request line (the target in origin form, or in absolute
// form for an HTTP proxy), Host unless the headers hold one, `agent` unless
// they hold a User-Agent, "Accept: */*" unless they hold an Accept, the
// URL's user info as Authorization unless they hold one, a
// Proxy-Authorization for a proxy with user info, the headers (one with an
// empty value is not sent), a length for a body (or a POST or PUT); then the
// body, moved out of `request` into the message (but for a HEAD). The
// message's room is reused.
Status make_request_message(RequestMessage& message, HttpRequest& request,
                            const UpstreamTarget& target, const ProxySetting* proxy,
                            std::string_view agent);

}  // namespace lumenhold::net::internal
