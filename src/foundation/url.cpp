#include "foundation/url.h"

#include "foundation/ascii.h"
#include "foundation/internal/curl_library.h"
#include "foundation/text.h"

namespace lumenhold::foundation {

namespace {

using internal::CurlLibrary;

std::optional<unsigned> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// One URL part, or empty when the URL has none.
std::string url_part(const CurlLibrary& curl, CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl.url_get(u, part, &v, 0) != CURLUE_OK || v == nullptr) return {};
  std::string out(v);
  curl.free(v);
  return out;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Result<UrlParts> parse_absolute_url(std::string_view text) {
  const Result<CurlLibrary>& lib = internal::curl_library();
  if (!lib) return Err(lib.error());
  const CurlLibrary& curl = *lib;
  // libcurl reads a C string: past a NUL it would check a shorter URL than
  // the text the caller goes on to use.
  if (text.find('\0') != std::string_view::npos)
    return Err(curl.url_strerror(CURLUE_MALFORMED_INPUT));
  CURLU* u = curl.url();
  if (u == nullptr) return Err("out of memory");
  const std::string owned(text);
  const CURLUcode rc = curl.url_set(u, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl.url_cleanup(u);
    return Err(curl.url_strerror(rc));
  }
  UrlParts parts;
  parts.scheme = ascii_lower(url_part(curl, u, CURLUPART_SCHEME));
  parts.host = ascii_lower(url_part(curl, u, CURLUPART_HOST));
  const std::string port = url_part(curl, u, CURLUPART_PORT);
  curl.url_cleanup(u);
  if (!port.empty())
    parts.port = static_cast<unsigned>(std::stoul(port));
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
