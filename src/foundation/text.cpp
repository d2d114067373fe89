/*
 * Validates, cuts, trims and re-cases UTF-8 text, keeping no state between calls except one cached
 * locale. Two ways of stepping run through it: utf8_seq_len checks a whole sequence before it is
 * used, while char_len goes by the lead byte alone, so truncate_chars has to clamp its result.
 * trim builds on whitespace_len, and frontmatter_value builds on trim. lower_case decodes without
 * bounds checks, which it can do only because is_valid_utf8 has accepted the text first.
 */
#include "foundation/text.h"

#include <clocale>
#include <cstring>
#include <cwctype>

#include <locale.h>

#include "foundation/ascii.h"
#include "foundation/files.h"

namespace lumenhold::foundation {

namespace {

// Byte length of the UTF-8 character that starts with lead byte c (1 for a
// stray continuation byte, so a walk always advances).
std::size_t char_len(unsigned char c) {
  if (c >= 0xf0) return 4;
  if (c >= 0xe0) return 3;
  if (c >= 0xc0) return 2;
  return 1;
}

// Length of the valid UTF-8 sequence at s[i], 0 if invalid.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  // The high bits of the lead byte give the length and the low bits start the code point: 0xE2 is
  // 1110 0010, so n is 3 and cp starts as 2. A continuation byte, or 0xF8 and above, matches no
  // branch and is refused.
  if ((c & 0xe0) == 0xc0) {
    n = 2;
    cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  // Refuses overlong forms, so each code point has one accepted encoding: 0xC0 0xAF decodes to
  // 0x2F, which fits in a single byte.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII eight bytes at a time.
    std::uint64_t word;
    // The mask tests the top bit of all eight bytes at once, so byte order does not matter, and
    // memcpy avoids an unaligned read. A word with a non-ASCII byte falls through to one checked
    // step, after which the fast path is tried again from the new position.
    if (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const std::size_t n = utf8_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_seq_len(s, i);
    if (n == 0) {
      // Only one byte is passed, so each byte that starts no valid sequence gets its own U+FFFD: a
      // cut-off 0xE2 0x82 gives two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t whitespace_len(std::string_view t, std::size_t i) {
  // Bytes past the end read as 0, which no pattern below contains, so a white-space character cut
  // off by the end of the text gives 0.
  const auto b = [&](std::size_t k) -> unsigned char {
    return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0;
  };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  if (c == 0xe2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count)
    i += char_len(static_cast<unsigned char>(text[i]));
  // A last character that is cut short can push i past the end, since char_len sees only its lead
  // byte.
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string take_ascii_digits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  return std::string(text.substr(0, i));
}

std::vector<std::uint64_t> version_part_numbers(std::string_view version) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    // Empty pieces count too: "1..2-rc" gives 1, 0, 2, a trailing dot adds a 0, and an empty
    // version gives a single 0.
    const std::size_t dot = version.find('.', start);
    const std::string_view piece =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const std::string digits = take_ascii_digits(piece);
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, because unsigned arithmetic would wrap silently.
      // 18446744073709551615 still fits; one more sets overflow and the piece becomes 0.
      if (v > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    out.push_back(overflow ? 0 : v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool starts_with_utf8_bom(std::string_view text) { return text.starts_with(kUtf8Bom); }

std::string_view strip_utf8_bom(std::string_view text) {
  if (starts_with_utf8_bom(text)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

BomText::BomText(std::string_view bytes)
    : bom(starts_with_utf8_bom(bytes)), text(strip_utf8_bom(bytes)) {}

std::string BomText::bytes_of(std::string edited) const {
  return bom ? std::string(kUtf8Bom) + edited : edited;
}

std::string keep_name_chars(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Works per byte, so a non-ASCII character disappears whole: none of its bytes is in the kept
    // set.
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') out += c;
  }
  return out;
}

std::vector<std::string> strip_models_prefix(std::vector<std::string> ids) {
  for (auto& id : ids) {
    if (id.rfind("models/", 0) == 0) id.erase(0, 7);
  }
  return ids;
}

bool any_path_exists(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling symbolic link counts as existing. A
    // query error moves on to the next path instead of throwing.
    const auto st = std::filesystem::symlink_status(p, ec);
    if (!ec && std::filesystem::exists(st)) return true;
  }
  return false;
}

// Does not check cp: the caller has to pass a Unicode scalar value. U+20AC takes the three-byte
// branch and gives 0xE2 0x82 0xAC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string trim(std::string_view text) {
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t n = whitespace_len(text, a);
    if (n == 0) break;
    a += n;
  }
  std::size_t b = text.size();
  while (b > a) {
    // Step back to the start of the last character.
    std::size_t s = b - 1;
    while (s > a && (static_cast<unsigned char>(text[s]) & 0xc0) == 0x80) --s;
    // The white space must cover exactly the bytes stepped over. With a space followed by a stray
    // 0x80, s lands on the space but b - s is 2 against a length of 1, so the loop stops and the
    // stray byte is kept.
    if (whitespace_len(text, s) != b - s) break;
    b = s;
  }
  return std::string(text.substr(a, b - a));
}

std::optional<std::string> frontmatter_value(std::string_view markdown, std::string_view key) {
  bool first = true;
  std::size_t pos = 0;
  while (pos < markdown.size()) {
    std::size_t end = markdown.find('\n', pos);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = markdown.size();
    std::string_view line = markdown.substr(pos, end - pos);
    // A CR is dropped only as part of a CRLF; one at the very end of the text stays in the line.
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = has_lf ? end + 1 : end;
    if (first) {
      if (line != "---") return std::nullopt;
      first = false;
      continue;
    }
    if (line == "---") return std::nullopt;
    const std::size_t colon = line.find(':');
    // Only the first colon splits the line, so "a: b: c" has the key "a" and the value "b: c".
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
    std::string_view value = line.substr(colon + 1);
    const std::string trimmed = trim(value);
    // value is a view into trimmed, so trimmed has to live until the copy is returned. The order
    // of the quote loops shows in nested quotes: "'x'" loses both kinds, while '"x"' loses only
    // the single ones.
    value = trimmed;
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
    while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::string lower_case(std::string_view text) {
  // The process locale may be "C"; the mapping must not depend on it.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // newlocale gives a null locale when C.UTF-8 is not installed, and then only ASCII letters are
  // lowered.
  if (utf8 == static_cast<locale_t>(0) || !is_valid_utf8(text)) return ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves just the payload bits of the lead byte: for len 2 the mask is 0x1F, for 3
    // it is 0x0F, for 4 it is 0x07.
    auto cp = static_cast<std::uint32_t>(len == 1 ? lead : lead & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    const auto lower = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    if (lower < 0x80) {
      out += static_cast<char>(lower);
      continue;
    }
    // The length is worked out again from the mapped value, since a lower-case form can need a
    // different number of bytes than its upper-case one.
    const std::size_t n = lower < 0x800 ? 2 : lower < 0x10000 ? 3 : 4;
    // The cast keeps the low eight bits of 0xF00 >> n, which are the lead marker: 0xC0 for n = 2,
    // 0xE0 for 3, 0xF0 for 4.
    out += static_cast<char>((0xF00 >> n) | (lower >> (6 * (n - 1))));
    for (std::size_t k = n - 1; k-- > 0;)
      out += static_cast<char>(0x80 | ((lower >> (6 * k)) & 0x3F));
  }
  return out;
}

}  // namespace lumenhold::foundation
