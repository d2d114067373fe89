// The subset of the WHATWG URL Standard that absolute URLs without a base
// need: the basic URL parser's states for special and other schemes, host
// parsing (domains through IDNA, IPv4 in all its number forms, IPv6, opaque
// hosts) and the serialiser.
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/url.h"

namespace lumenhold::foundation {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Only meaningful for characters that is_hex accepts; callers test that first.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower_ascii(c) - 'a' + 10;
}

std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it has to be named apart from the port table.
bool is_special(std::string_view scheme) {
  return scheme == "file" || special_default_port(scheme).has_value();
}

// Percent-encode sets, as byte predicates.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets from here on mostly grow out of one another, so a character added to one also reaches
// the sets that call it. None contains "%", which lets escapes already in the input pass through
// unchanged.
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The range from "[" to "]" also takes in the backslash between them.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= ']') || c == '|';
}

// Appends to `out` without clearing it. The third argument sets this overload apart from the
// public percent_encode, which does escape "%".
template <class Set>
void percent_encode(std::string& out, std::string_view in, Set in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds "%" to the host set: domains are checked after decoding, so a "%" still there is no
// readable escape.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv6 text without its brackets, as eight pieces.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  const auto fail = [] { return Err("invalid IPv6 address"); };
  // Pieces start at zero, which both the "::" gap and the IPv4 arithmetic below rely on.
  std::array<std::uint16_t, 8> a{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  if (i < in.size() && in[i] == ':') {
    if (i + 1 >= in.size() || in[i + 1] != ':') return fail();
    i += 2;
    // `compress` holds the index just after the gap. The gap itself counts as one piece, so "::"
    // stands for at least one zero piece.
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return fail();
    if (in[i] == ':') {
      // A second "::" would leave the length of each gap undecided, so it fails.
      if (compress) return fail();
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && i < in.size() && is_hex(in[i])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[i]));
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {
      if (length == 0) return fail();
      // The digits just read as hex were really the first decimal number of an embedded IPv4
      // address; step back and read them again in base 10.
      i -= length;
      // The IPv4 tail fills two pieces, so at most six may come before it.
      if (piece > 6) return fail();
      unsigned numbers_seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4)
            ++i;
          else
            return fail();
        }
        if (i >= in.size() || !is_digit(in[i])) return fail();
        while (i < in.size() && is_digit(in[i])) {
          const unsigned n = static_cast<unsigned>(in[i] - '0');
          // A second digit after a leading 0 fails, so "01" is refused, while a lone "0" is fine.
          if (!ipv4_piece)
            ipv4_piece = n;
          else if (*ipv4_piece == 0)
            return fail();
          else
            ipv4_piece = *ipv4_piece * 10 + n;
          if (*ipv4_piece > 255) return fail();
          ++i;
        }
        // Two decimal numbers share one 16-bit piece: "192.168" gives 192 * 256 + 168 = 0xC0A8.
        // That is why `piece` moves on only after the second and fourth number.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single ":" must be followed by something, so "1:" fails; in "1::" the second colon is
      // picked up as the gap on the next round.
      if (i >= in.size()) return fail();
    } else if (i < in.size()) {
      return fail();
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after the gap to the end, last one first. For "::1", compress is 1 and
  // piece is 2, so one swap exchanges a[7] with a[1], leaving seven zeros and then 1. Without a
  // gap the text must have filled exactly eight pieces.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> best;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best && *best == i) {
      // After an earlier piece one ":" has already been written, so a second completes the "::";
      // only at the start are both needed. 1:0:0:0:0:0:0:1 becomes "1:" + ":" + "1".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // The body runs at least once so that a zero piece outside the run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One IPv4 part in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero; a lone "0" never gets here, as it is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    // The cap on the next line is applied after each digit, so this product cannot overflow 64
    // bits however long the part is. The capped value still exceeds the largest limit in
    // parse_ipv4, 2^32, and is refused there.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // far past any valid part
  }
  return value;
}

// Returns at least one part, an empty one for empty input, so callers may use back() without a
// check. The parts are views into `in`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '.') {
      parts.push_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored. Only the last
// label counts, so "foo.1" is sent to parse_ipv4 and fails there instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits are enough here even if they are no valid octal number: "a.09" counts as numeric and is
  // then refused by ipv4_number.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

// Accepts one to four parts, the last of which fills all the bytes the others leave, and writes
// the address in dotted decimal.
Result<std::string> parse_ipv4(std::string_view in) {
  const auto fail = [] { return Err("invalid IPv4 address"); };
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail();
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail();
  std::uint64_t limit = 1;
  for (std::size_t i = numbers.size(); i < 5; ++i) limit *= 256;
  if (numbers.back() >= limit) return fail();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Plain ASCII names are only lower-cased. A label starting with "xn--" sends even an ASCII name
// through libidn2, so that its Punycode is checked as well.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode = false;
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && lower_ascii(label[0]) == 'x' && lower_ascii(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-')
      punycode = true;
  }
  if (ascii && !punycode) {
    std::string out = domain;
    for (char& c : out) c = lower_ascii(c);
    return out;
  }
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || out == nullptr) {
    if (out) idn2_free(out);
    return Err("invalid international domain name");
  }
  // The library allocated `out`; it is copied first and then released with idn2_free, as the
  // failure path also does when there is a buffer.
  std::string result(out);
  idn2_free(out);
  for (char& c : result) c = lower_ascii(c);
  return result;
}

// Chooses the kind of host by its first character and the scheme: brackets mean IPv6 for any
// scheme, other hosts of non-special schemes stay opaque, and the rest are domains or IPv4. Opaque
// hosts keep their letter case and their escapes.
Result<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return Err("invalid IPv6 address");
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::move(v6).take_error();
    return serialize_ipv6(*v6);
  }
  if (!special) {
    for (char c : in)
      if (c != '%' && forbidden_host_char(static_cast<unsigned char>(c)))
        return Err("invalid domain character");
    std::string out;
    percent_encode(out, in, in_c0_control_set);
    return out;
  }
  // Decoding has to come before the IDNA step and the character check: "ex%41mple.com" becomes
  // "example.com", and a "%2F" turns into "/" and is refused rather than hidden in the name.
  const std::string domain = percent_decode(in);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return Err("empty host");
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return Err("invalid domain character");
  // Runs on the decoded, lower-case name, so an address written with escapes or as "0X7F.1" is
  // recognised too.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// An escaped dot counts as a dot, in either letter case, so "%2E%2e" climbs a level just as ".."
// does.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string low;
  for (char c : s) low += lower_ascii(c);
  return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// The path after the authority (or after the scheme): segments split at "/"
// (and "\" for special schemes), dot segments resolved.
std::vector<std::string> parse_path(std::string_view in, bool special) {
  std::vector<std::string> segments;
  const auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::size_t i = 0;
  // Only one leading separator is dropped; in "//a" the second one leaves an empty first segment,
  // which is kept.
  if (i < in.size() && separator(in[i])) ++i;
  while (true) {
    std::size_t j = i;
    while (j < in.size() && !separator(in[j])) ++j;
    const std::string_view raw = in.substr(i, j - i);
    const bool last = j >= in.size();
    if (is_double_dot(raw)) {
      // At the root there is nothing to remove, so surplus ".." segments have no effect.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment for the trailing slash: "/a/b/.." yields
      // "a" and "", which the caller joins to "/a/". As a plain last segment is pushed too, the
      // result is never empty.
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string seg;
      percent_encode(seg, raw, in_path_set);
      segments.push_back(std::move(seg));
    }
    if (last) break;
    i = j + 1;
  }
  return segments;
}

}  // namespace

std::string WhatwgUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path such as "//bar" would be read back as an authority. "foo:/.//bar" is
    // stored with path "//bar" and needs the "/." to come out the same.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Cuts the text down from both ends: scheme off the front, fragment and query off the back, then
// the authority, and what remains is the path. `rest` is always the part not yet consumed. The
// parts are copied into `url`, so the result does not depend on `text`.
Result<WhatwgUrl> parse_whatwg_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string input;
  for (char c : text.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view in = input;

  WhatwgUrl url;
  std::size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return Err("relative URL without a base");
  while (i < in.size() &&
         (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
    ++i;
  if (i >= in.size() || in[i] != ':') return Err("relative URL without a base");
  // Lower-cased before is_special, which compares exact lower-case names; "HTTPS:" would otherwise
  // be handled as an unknown scheme.
  for (char c : in.substr(0, i)) url.scheme += lower_ascii(c);
  std::string_view rest = in.substr(i + 1);
  const bool special = is_special(url.scheme);

  // The fragment and the query come off the end first; neither can hold
  // the other's start.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string f;
    percent_encode(f, rest.substr(hash + 1), in_fragment_set);
    url.fragment = std::move(f);
    rest = rest.substr(0, hash);
  }
  // Searched only after the fragment is gone, so a "?" behind the "#" belongs to the fragment:
  // "#b?c" gives the fragment "b?c" and no query.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string query;
    if (special)
      percent_encode(query, rest.substr(q + 1), in_special_query_set);
    else
      percent_encode(query, rest.substr(q + 1), in_query_set);
    url.query = std::move(query);
    rest = rest.substr(0, q);
  }

  const auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool authority = false;
  if (special) {
    std::size_t n = 0;
    while (n < rest.size() && slash(rest[n])) ++n;
    if (url.scheme == "file") {
      authority = n >= 2;
      rest.remove_prefix(authority ? 2 : 0);
    } else {
      authority = true;
      rest.remove_prefix(n);
    }
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    authority = true;
    rest.remove_prefix(2);
  }

  if (authority) {
    std::size_t end = 0;
    while (end < rest.size() && !slash(rest[end])) ++end;
    std::string_view auth = rest.substr(0, end);
    rest.remove_prefix(end);
    // File URLs have no user or port part, so a ":" outside brackets stays in the host text and is
    // refused there. "localhost" is stored as the empty host.
    if (url.scheme == "file") {
      if (auth.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(auth, true);
        if (!host) return std::move(host).take_error();
        url.host = (*host == "localhost") ? "" : *host;
      }
    } else {
      // The last "@" ends the user part; earlier ones belong to it and are escaped, so "u@v@host"
      // gives the username "u%40v". Within it the first ":" starts the password, and later ones
      // become "%3A".
      if (auto at = auth.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = auth.substr(0, at);
        auth.remove_prefix(at + 1);
        const auto colon = info.find(':');
        percent_encode(url.username, info.substr(0, colon), in_userinfo_set);
        if (colon != std::string_view::npos)
          percent_encode(url.password, info.substr(colon + 1), in_userinfo_set);
        if (auth.empty()) return Err("empty host");
      }
      // The port follows the last ":" outside brackets.
      std::optional<std::size_t> colon;
      bool bracket = false;
      // Stops at the first ":" outside brackets. "[::1]:8080" is split at index 5, past the colons
      // of the address; in "a:1:2" the port text is "1:2", which fails the digit check.
      for (std::size_t k = 0; k < auth.size(); ++k) {
        if (auth[k] == '[') bracket = true;
        if (auth[k] == ']') bracket = false;
        if (auth[k] == ':' && !bracket) {
          colon = k;
          break;
        }
      }
      const std::string_view host_text = colon ? auth.substr(0, *colon) : auth;
      if (host_text.empty() && special) return Err("empty host");
      if (colon && host_text.empty()) return Err("empty host");
      auto host = parse_host(host_text, special);
      if (!host) return std::move(host).take_error();
      url.host = std::move(*host);
      if (colon) {
        const std::string_view digits = auth.substr(*colon + 1);
        if (!std::all_of(digits.begin(), digits.end(), is_digit)) return Err("invalid port number");
        // A ":" with nothing after it is accepted and means no port.
        if (!digits.empty()) {
          std::uint32_t port = 0;
          for (char c : digits) {
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so a long row of digits is refused before `port` can
            // overflow.
            if (port > 65535) return Err("invalid port number");
          }
          if (special_default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
      }
    }
  } else if (url.scheme == "file") {
    url.host = "";
  }

  // Without an authority or a leading "/", as in "mailto:x", the rest is kept as one piece: it is
  // not split, and dots in it are not resolved.
  if (!special && !authority && (rest.empty() || rest[0] != '/')) {
    url.opaque_path = true;
    percent_encode(url.path, rest, in_c0_control_set);
    return url;
  }
  if (!special && rest.empty()) return url;
  for (const auto& seg : parse_path(rest, special)) url.path += "/" + seg;
  return url;
}

}  // namespace lumenhold::foundation
