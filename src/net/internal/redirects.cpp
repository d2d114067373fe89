/*
 * Turns a Location value into a full URL and decides whether a redirect is followed. resolve_url
 * cuts the base into scheme, origin, path and query by position, joins the reference to them and
 * passes a merged path through remove_dot_segments. may_follow parses its target afresh and
 * refuses one that is no absolute URL.
 */
#include "net/internal/redirects.h"

#include "foundation/ascii.h"
#include "foundation/url.h"

namespace lumenhold::net::internal {

namespace {

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Each pass shortens the input, so the loop ends: "/a/b/../c" moves "/a" and "/b" over, drops
  // "/b" again at "/../" and gives "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const std::size_t cut = out.rfind('/');
      // With no segment left to drop, a surplus ".." is swallowed: "/../x" gives "/x".
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading slash stays with its segment.
      const std::size_t next = in.find('/', 1);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` resolved against the absolute URL `base` (RFC 3986 5.2).
std::string resolve_url(std::string_view base, std::string_view location) {
  const std::size_t colon = location.find(':');
  const std::size_t first_cut = location.find_first_of("/?#");
  // A colon ends a scheme only before the first "/", "?" or "#", so "a/b:c" stays relative;
  // without any of these first_cut is npos and the test still holds.
  if (colon != std::string_view::npos && colon > 0 && colon < first_cut &&
      foundation::is_ascii_alpha(location.front()) &&
      location.substr(0, colon).find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
          std::string_view::npos)
    return std::string(location);
  const std::size_t scheme_end = base.find("://");
  const std::string_view scheme = base.substr(0, scheme_end + 1);
  if (location.starts_with("//")) return std::string(scheme).append(location);
  const std::size_t path_at = base.find_first_of("/?#", scheme_end + 3);
  const std::string_view origin = base.substr(0, path_at);
  std::string_view rest = path_at == std::string_view::npos ? "" : base.substr(path_at);
  // The base's fragment is never carried over; its query survives only for a reference that is a
  // bare fragment.
  rest = rest.substr(0, rest.find('#'));
  const std::string_view path = rest.substr(0, rest.find('?'));
  std::string out(origin);
  if (location.front() == '#') return out.append(rest).append(location);
  if (location.front() == '?') return out.append(path.empty() ? "/" : path).append(location);
  const std::size_t tail_at = location.find_first_of("?#");
  const std::string_view ref_path = location.substr(0, tail_at);
  const std::string_view ref_tail =
      tail_at == std::string_view::npos ? "" : location.substr(tail_at);
  std::string merged;
  if (ref_path.starts_with('/')) {
    merged = ref_path;
  } else if (path.empty()) {
    merged = "/" + std::string(ref_path);
  } else {
    // The reference replaces what follows the last slash: "/a/b" with "c" gives "/a/c".
    merged = std::string(path.substr(0, path.rfind('/') + 1)).append(ref_path);
  }
  // The tail is added after the clean-up, so dots in a query stay as sent.
  return out.append(remove_dot_segments(merged)).append(ref_tail);
}

// Whether a redirect from `from` to `to` is followed.
bool may_follow(const std::string& from, const std::string& to, bool secret,
                const std::function<bool(const std::string&)>& filter) {
  auto target = foundation::parse_absolute_url(to);
  if (!target) return false;
  if (secret) {
    auto origin = foundation::parse_absolute_url(from);
    // An unreadable origin counts as a foreign one, so the key stays behind.
    if (!origin || !foundation::same_origin(*origin, *target)) return false;
  }
  return !filter || filter(to);
}

}  // namespace lumenhold::net::internal
