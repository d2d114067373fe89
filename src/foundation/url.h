// URL checks and tidying for base URLs the user types, and the URL parts the
// HTTP client and the opener look at. parse_whatwg_url follows the WHATWG
// URL Standard, as browsers and Node parse, and the HTTP client connects as
// it reads; parse_absolute_url is the same parser held stricter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::foundation {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, an IPv6 address in brackets; may be empty
  std::optional<unsigned>
      port;  // explicit, else the scheme's default (http/ws 80, https/wss 443, ftp 21)
};

// An absolute URL of any scheme, "scheme:" and one to three slashes first,
// with no space or control byte anywhere (a browser would drop or trim
// them). Errors, in libcurl's words: "Malformed input to a URL function",
// "No scheme part in the URL", "Unsupported number of slashes following
// scheme", "No host part in the URL" (a file URL may have none), "Bad
// hostname", "Port number was not a decimal number between 0 and 65535".
Result<UrlParts> parse_absolute_url(std::string_view text);

// An absolute URL as the WHATWG URL Standard parses it, in its serialised
// parts.
struct WhatwgUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Domain (lower case, IDNA to ASCII), dotted IPv4, "[v6]" or an opaque
  // host; "" for file URLs without one; nullopt when the URL has no authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;    // nullopt when absent or the scheme's default
  std::string path;                     // as serialised: "/a/b", or an opaque path
  bool opaque_path = false;             // "mailto:x" and the like
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialisation ("href").
  std::string href() const;
};

// Absolute URLs only (there is no base). Errors: "relative URL without a
// base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "invalid international
// domain name".
Result<WhatwgUrl> parse_whatwg_url(std::string_view text);

// True when both have the same scheme, host and port.
bool same_origin(const UrlParts& a, const UrlParts& b);

// Trimmed, trailing "/" removed, must be an absolute http or https URL; the
// user's own spelling comes back. Errors: "URL 不能为空", "URL 无效: {parser}",
// "仅支持 http 或 https URL".
Result<std::string> validate_http_url(std::string_view url);

// Trimmed and without trailing "/"; `fallback` exactly when nothing is left.
std::string trim_base_url_or_default(std::string_view url, std::string_view fallback);

// Percent-encodes every byte but the unreserved ASCII letters, digits, "-",
// ".", "_" and "~" (upper-case hex), for one path segment or one form word.
std::string percent_encode(std::string_view text);
// The words of a search (split at each space) percent-encoded and joined by
// "+", as a query value: "c# x" gives "c%23+x".
std::string form_words(std::string_view text);

// Decodes "%XX" sequences; a "%" not followed by two hex digits stays as it is.
std::string percent_decode_text(std::string_view text);

}  // namespace lumenhold::foundation
