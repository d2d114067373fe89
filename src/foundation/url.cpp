/*
 * Checks, tidies and compares URLs on top of parse_whatwg_url, and writes and reads percent
 * escapes. parse_absolute_url tests the raw text first, hands it to the parser, then turns the
 * outcome into UrlParts or into an error in other words. validate_http_url trims before that call
 * and gives back the trimmed text, not a re-serialised URL. same_origin relies on the lower-case
 * host and filled-in port that parse_absolute_url produces. The functions share no state.
 */
#include "foundation/url.h"

#include "foundation/ascii.h"
#include "foundation/text.h"

namespace lumenhold::foundation {

namespace {

std::optional<unsigned> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The words libcurl's URL parser used for the faults it shares with this one.
std::string fault_words(const std::string& whatwg) {
  if (whatwg == "empty host") return "No host part in the URL";
  // Must be tested before the "invalid" prefix below, which would otherwise turn a port fault into
  // "Bad hostname".
  if (whatwg == "invalid port number")
    return "Port number was not a decimal number between 0 and 65535";
  if (whatwg.starts_with("invalid")) return "Bad hostname";
  return "Malformed input to a URL function";
}

}  // namespace

Result<UrlParts> parse_absolute_url(std::string_view text) {
  // Stricter than a browser: no byte is dropped or trimmed, so the URL
  // checked is the text the caller goes on to use.
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return Err("Malformed input to a URL function");
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text.front()) ||
      text.substr(0, colon).find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") !=
          std::string_view::npos)
    return Err("No scheme part in the URL");
  const std::size_t slashes = text.find_first_not_of("/\\", colon + 1);
  const std::size_t count = (slashes == std::string_view::npos ? text.size() : slashes) - colon - 1;
  if (count < 1 || count > 3) return Err("Unsupported number of slashes following scheme");
  auto url = parse_whatwg_url(text);
  if (!url) return Err(fault_words(url.error()));
  UrlParts parts;
  parts.scheme = url->scheme;
  parts.host = ascii_lower(url->host.value_or(""));
  if (parts.host.empty() && parts.scheme != "file") return Err("No host part in the URL");
  if (url->port)
    parts.port = *url->port;
  else
    parts.port = default_port(parts.scheme);
  return parts;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Result<std::string> validate_http_url(std::string_view url) {
  const std::string text = strip_trailing_slashes(trim(url));
  if (text.empty()) return Err("URL 不能为空");
  auto parts = parse_absolute_url(text);
  if (!parts) return Err("URL 无效: " + parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") return Err("仅支持 http 或 https URL");
  return text;
}

std::string trim_base_url_or_default(std::string_view url, std::string_view fallback) {
  std::string text = strip_trailing_slashes(trim(url));
  if (text.empty()) return std::string(fallback);
  return text;
}

std::string form_words(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = text.find(' ', start);
    // Spaces never reach percent_encode, so none becomes "%20"; two spaces in a row enclose an
    // empty word and give "++".
    out += percent_encode(text.substr(
        start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return out;
    out += '+';
    start = space + 1;
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string percent_decode_text(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" or "%4" at the end is copied as it stands.
    // Decoded bytes are not looked at again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace lumenhold::foundation
