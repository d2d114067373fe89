#include "usage_stats/internal/json_cursor.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "platform/json_parse.h"

namespace lumenhold::usage_stats::internal {
namespace {

// As deep as the program's document parser goes, so a text one of them takes
// the other takes too.
constexpr int kMaxDepth = static_cast<int>(platform::kMaxJsonDepth);

// Eight bytes at a time: does the word hold '"', '\\' or a control byte?
inline bool word_needs_attention(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t has_q = (q - kOnes) & ~q;
  const std::uint64_t has_b = (b - kOnes) & ~b;
  const std::uint64_t has_ctl = (w - kOnes * 0x20) & ~w;
  return ((has_q | has_b | has_ctl) & kHigh) != 0;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 16 <= n &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0)
      i += 16;
#endif
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xc0) == 0x80; };
    if (c >= 0xc2 && c <= 0xdf) {
      if (!cont(1)) return false;
      i += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      if (!cont(1) || !cont(2)) return false;
      const unsigned char c1 = p[i + 1];
      if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f))
        return false;  // overlong, surrogate
      i += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      const unsigned char c1 = p[i + 1];
      if ((c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 > 0x8f))
        return false;  // overlong, above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

bool JsonCursor::skip_string() {
  // at the opening quote
  ++i_;
  bool high = false;
  const std::size_t start = i_;
  const char* data = s_.data();
  const std::size_t n = s_.size();
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes a step up to the first quote, backslash or control byte.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i ctl_max = _mm_set1_epi8(0x1f);
    while (i_ + 16 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i_));
      const __m128i ctl = _mm_cmpeq_epi8(_mm_max_epu8(x, ctl_max), ctl_max);
      const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), ctl)));
      // High bytes past the stop only cost a check the string may not need.
      high |= _mm_movemask_epi8(x) != 0;
      if (stop != 0) {
        i_ += static_cast<std::size_t>(__builtin_ctz(stop));
        break;
      }
      i_ += 16;
    }
#endif
    while (i_ + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i_, 8);
      if (word_needs_attention(w)) break;
      high |= (w & 0x8080808080808080ULL) != 0;
      i_ += 8;
    }
    if (i_ >= n) return false;
    const auto c = static_cast<unsigned char>(data[i_]);
    if (c == '"') {
      ++i_;
      if (high && !utf8_checked_ && !valid_utf8(s_.substr(start, i_ - 1 - start))) return false;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) high = true;
    if (c == '\\') {
      if (i_ + 1 >= n) return false;
      const char e = data[i_ + 1];
      if (e == 'u') {
        auto hex4 = [&](std::size_t at, std::uint32_t& v) {
          if (at + 4 > n) return false;
          v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const int h = foundation::hex_digit_value(data[at + k]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(i_ + 2, cp)) return false;
        i_ += 6;
        // Surrogates come in escaped pairs.
        if (cp >= 0xdc00 && cp <= 0xdfff) return false;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          std::uint32_t lo = 0;
          if (i_ + 2 > n || data[i_] != '\\' || data[i_ + 1] != 'u' || !hex4(i_ + 2, lo) ||
              lo < 0xdc00 || lo > 0xdfff)
            return false;
          i_ += 6;
        }
        continue;
      }
      if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return false;
      i_ += 2;
      continue;
    }
    ++i_;
  }
}

bool JsonCursor::read_string(std::string_view& view, std::string& scratch) {
  if (peek() != '"') return false;
  const std::size_t start = i_ + 1;
  const std::size_t open = i_;
  if (!skip_string()) return false;
  const std::string_view raw = s_.substr(start, i_ - 1 - start);
  if (raw.find('\\') == std::string_view::npos) {
    view = raw;
    return true;
  }
  scratch.clear();
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const char c = raw[k];
    if (c != '\\') {
      scratch.push_back(c);
      continue;
    }
    const char e = raw[++k];
    switch (e) {
      case '"':
        scratch.push_back('"');
        break;
      case '\\':
        scratch.push_back('\\');
        break;
      case '/':
        scratch.push_back('/');
        break;
      case 'b':
        scratch.push_back('\b');
        break;
      case 'f':
        scratch.push_back('\f');
        break;
      case 'n':
        scratch.push_back('\n');
        break;
      case 'r':
        scratch.push_back('\r');
        break;
      case 't':
        scratch.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&](std::size_t at) {
          std::uint32_t v = 0;
          for (std::size_t h = 0; h < 4; ++h)
            v = v * 16 + static_cast<std::uint32_t>(foundation::hex_digit_value(raw[at + h]));
          return v;
        };
        std::uint32_t cp = hex4(k + 1);
        k += 4;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          // A high surrogate must be followed by an escaped low one.
          if (k + 7 > raw.size() || raw[k + 1] != '\\' || raw[k + 2] != 'u') {
            i_ = open;
            return false;
          }
          const std::uint32_t lo = hex4(k + 3);
          if (lo < 0xdc00 || lo > 0xdfff) {
            i_ = open;
            return false;
          }
          cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          k += 6;
        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
          i_ = open;
          return false;
        }
        foundation::append_utf8(scratch, cp);
        break;
      }
      default:
        i_ = open;
        return false;
    }
  }
  view = scratch;
  return true;
}

bool JsonCursor::read_string(std::string& out) {
  std::string_view v;
  std::string scratch;
  if (!read_string(v, scratch)) return false;
  if (v.data() == scratch.data()) {
    out = std::move(scratch);
  } else {
    out.assign(v);
  }
  return true;
}

bool JsonCursor::read_number(std::string_view& token, bool& integer) {
  skip_ws();
  const std::size_t start = i_;
  const std::size_t n = s_.size();
  auto digit = [&](std::size_t k) { return k < n && foundation::is_ascii_digit(s_[k]); };
  if (i_ < n && s_[i_] == '-') ++i_;
  if (!digit(i_)) return false;
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (digit(i_)) ++i_;
  }
  integer = true;
  if (i_ < n && s_[i_] == '.') {
    integer = false;
    ++i_;
    if (!digit(i_)) return false;
    while (digit(i_)) ++i_;
  }
  if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
    integer = false;
    ++i_;
    if (i_ < n && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit(i_)) return false;
    while (digit(i_)) ++i_;
  }
  token = s_.substr(start, i_ - start);
  return true;
}

bool JsonCursor::read_literal(std::string_view word) {
  skip_ws();
  if (s_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  return true;
}

bool JsonCursor::skip_value(int depth) {
  if (depth > kMaxDepth) return false;
  switch (peek()) {
    case '{':
      return object([&](std::string_view) { return skip_value(depth + 1); });
    case '[':
      return array([&] { return skip_value(depth + 1); });
    case '"':
      return skip_string();
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    default: {
      std::string_view tok;
      bool integer;
      return read_number(tok, integer);
    }
  }
}

bool JsonCursor::value_text(std::string_view& out) {
  skip_ws();
  const std::size_t start = i_;
  if (!skip_value()) return false;
  out = s_.substr(start, i_ - start);
  return true;
}

std::optional<std::uint64_t> parse_u64_token(std::string_view token) {
  if (token.empty() || token[0] == '-') {
    if (token == "-0") return 0;
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_i64_token(std::string_view token) {
  std::int64_t v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double_token(std::string_view token) {
  double v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return std::nullopt;
  return v;
}

bool read_count(JsonCursor& c, std::optional<std::uint64_t>& out) {
  out.reset();
  const char k = c.peek();
  if (k != '-' && (k < '0' || k > '9')) return c.skip_value();
  std::string_view tok;
  bool integer = false;
  if (!c.read_number(tok, integer)) return false;
  if (integer) out = parse_u64_token(tok);
  return true;
}

bool read_count_or_zero(JsonCursor& c, std::uint64_t& out) {
  std::optional<std::uint64_t> v;
  if (!read_count(c, v)) return false;
  out = v.value_or(0);
  return true;
}

bool read_opt_text(JsonCursor& c, std::optional<std::string>& out) {
  out.reset();
  if (c.peek() != '"') return c.skip_value();
  std::string s;
  if (!c.read_string(s)) return false;
  out = std::move(s);
  return true;
}

}  // namespace lumenhold::usage_stats::internal
