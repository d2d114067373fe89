#include "usage_stats/internal/json_cursor.h"

#include <charconv>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "platform/json_parse.h"
#include "usage_stats/internal/cpu_features.h"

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

namespace {

bool valid_utf8_scalar(std::string_view s) {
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

#if defined(__x86_64__)
// The check of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte"): three table lookups on the high and low half of
// each byte and the high half of the next flag every bad pair of bytes, and
// a lead byte's missing or extra continuations show by comparing the lead
// bytes two and three positions back. 32 bytes a step.
#define LH_AVX2 __attribute__((target("avx2")))

LH_AVX2 inline __m256i lookup16(__m256i table, __m256i index) {
  return _mm256_shuffle_epi8(table, index);
}

LH_AVX2 inline __m256i table16(std::int8_t a0, std::int8_t a1, std::int8_t a2, std::int8_t a3,
                               std::int8_t a4, std::int8_t a5, std::int8_t a6, std::int8_t a7,
                               std::int8_t a8, std::int8_t a9, std::int8_t a10, std::int8_t a11,
                               std::int8_t a12, std::int8_t a13, std::int8_t a14, std::int8_t a15) {
  return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0,
                          a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// The bytes of `input` moved up by N positions, the last N of `prev` below.
template <int N>
LH_AVX2 inline __m256i shifted_in(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

LH_AVX2 bool valid_utf8_avx2(const unsigned char* p, std::size_t n) {
  constexpr std::int8_t kTooShort = 1 << 0;   // a lead byte not followed by a continuation
  constexpr std::int8_t kTooLong = 1 << 1;    // ASCII followed by a continuation
  constexpr std::int8_t kOverlong3 = 1 << 2;  // E0 80..9F
  constexpr std::int8_t kTooLarge = 1 << 3;   // F4 90.. and above
  constexpr std::int8_t kSurrogate = 1 << 4;  // ED A0..BF
  constexpr std::int8_t kOverlong2 = 1 << 5;  // C0, C1
  constexpr std::int8_t kTooLarge1000 = 1 << 6;
  constexpr std::int8_t kOverlong4 = 1 << 6;  // F0 80..8F
  constexpr std::int8_t kTwoConts = static_cast<std::int8_t>(1 << 7);
  constexpr std::int8_t kCarry = kTooShort | kTooLong | kTwoConts;

  const __m256i byte1_high_table = table16(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
      kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  const __m256i byte1_low_table =
      table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
              kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000);
  const __m256i byte2_high_table = table16(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
      kTooShort);
  const __m256i low_nibble = _mm256_set1_epi8(0x0f);
  // A block that ends inside a sequence: its last three bytes above these.
  const __m256i incomplete_max =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xf0 - 1),
                       static_cast<char>(0xe0 - 1), static_cast<char>(0xc0 - 1));

  __m256i error = _mm256_setzero_si256();
  __m256i prev = _mm256_setzero_si256();
  __m256i prev_incomplete = _mm256_setzero_si256();
  alignas(32) unsigned char tail[32];
  for (std::size_t i = 0; i < n; i += 32) {
    __m256i input;
    if (i + 32 <= n) {
      input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    } else {
      // The last bytes, then ASCII zeros.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p + i, n - i);
      input = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
    }
    if (_mm256_movemask_epi8(input) == 0) {
      // All ASCII: only a sequence cut off at the end of the block before is wrong.
      error = _mm256_or_si256(error, prev_incomplete);
      prev_incomplete = _mm256_setzero_si256();
      prev = input;
      continue;
    }
    const __m256i prev1 = shifted_in<1>(input, prev);
    const __m256i b1_high =
        lookup16(byte1_high_table, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble));
    const __m256i b1_low = lookup16(byte1_low_table, _mm256_and_si256(prev1, low_nibble));
    const __m256i b2_high =
        lookup16(byte2_high_table, _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(b1_high, b1_low), b2_high);
    const __m256i prev2 = shifted_in<2>(input, prev);
    const __m256i prev3 = shifted_in<3>(input, prev);
    // Only E0..FF two back and F0..FF three back come out at 80 and above.
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xe0 - 0x80)));
    const __m256i fourth =
        _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xf0 - 0x80)));
    const __m256i must23 =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must23, special));
    prev_incomplete = _mm256_subs_epu8(input, incomplete_max);
    prev = input;
    // A bad text stops early, looked at every kilobyte.
    if ((i & 1023) == 992 && !_mm256_testz_si256(error, error)) return false;
  }
  error = _mm256_or_si256(error, prev_incomplete);
  return _mm256_testz_si256(error, error) != 0;
}
#undef LH_AVX2
#endif

}  // namespace

bool valid_utf8(std::string_view s) {
#if defined(__x86_64__)
  // Short texts (most keys and small values) are done before the tables are set up.
  if (s.size() >= 64 && cpu_has_avx2())
    return valid_utf8_avx2(reinterpret_cast<const unsigned char*>(s.data()), s.size());
#endif
  return valid_utf8_scalar(s);
}

#if defined(__x86_64__)
namespace {

// Where a string ends, found 64 bytes a step without a branch per escape:
// the escaped bytes come from the runs of backslashes with carries (the way
// of simdjson), so the end is the first quote that is not escaped.
enum class StringEnd { kFound, kBad, kSlow };

__attribute__((target("avx2"))) inline std::uint64_t mask_of(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32);
}

// The bytes escaped by a backslash before them; `odd_run` carries a run of
// odd length from the block before.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, std::uint64_t& odd_run) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  constexpr std::uint64_t kOdd = ~kEven;
  if (backslashes == 0) {
    const std::uint64_t escaped = odd_run;
    odd_run = 0;
    return escaped;
  }
  const std::uint64_t starts = backslashes & ~(backslashes << 1);
  const std::uint64_t even_start_mask = kEven ^ odd_run;
  const std::uint64_t even_starts = starts & even_start_mask;
  const std::uint64_t odd_starts = starts & ~even_start_mask;
  const std::uint64_t even_carries = backslashes + even_starts;
  std::uint64_t odd_carries = 0;
  const bool ends_odd = __builtin_add_overflow(backslashes, odd_starts, &odd_carries);
  odd_carries |= odd_run;
  odd_run = ends_odd ? 1 : 0;
  const std::uint64_t even_carry_ends = even_carries & ~backslashes;
  const std::uint64_t odd_carry_ends = odd_carries & ~backslashes;
  return (even_carry_ends & kOdd) | (odd_carry_ends & kEven);
}

// The end of a string whose first 32 bytes hold its closing quote and no
// backslash or control byte before it; false for any other.
__attribute__((target("avx2"))) inline bool short_string_end(const char* p, std::size_t& end,
                                                             bool& high) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i ctl_max = _mm256_set1_epi8(0x1f);
  const auto quotes =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"'))));
  const auto others = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')),
                      _mm256_cmpeq_epi8(_mm256_max_epu8(x, ctl_max), ctl_max))));
  if (quotes == 0) return false;
  const std::uint32_t first = quotes & (~quotes + 1);
  if (others & (first - 1)) return false;
  end = static_cast<std::size_t>(__builtin_ctz(quotes));
  high = (static_cast<std::uint32_t>(_mm256_movemask_epi8(x)) & (first - 1)) != 0;
  return true;
}

// From `at` (just after the opening quote): kFound with `end` at the closing
// quote and `high` when a byte before it is not ASCII; kBad for a control
// byte, a bad escape or the end of the text first; kSlow at a \u escape,
// which the byte-wise loop checks.
__attribute__((target("avx2"))) StringEnd find_string_end(const char* data, std::size_t n,
                                                          std::size_t at, std::size_t& end,
                                                          bool& high) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i ctl_max = _mm256_set1_epi8(0x1f);
  std::uint64_t odd_run = 0;
  bool any_high = false;
  alignas(32) char tail[64];
  for (std::size_t i = at;; i += 64) {
    const char* p = data + i;
    if (i + 64 > n) {
      // The end of the text reads as control bytes, which end the search.
      std::memset(tail, 0, sizeof tail);
      if (i < n) std::memcpy(tail, p, n - i);
      p = tail;
    }
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t quotes =
        mask_of(_mm256_cmpeq_epi8(lo, quote), _mm256_cmpeq_epi8(hi, quote));
    const std::uint64_t backslashes =
        mask_of(_mm256_cmpeq_epi8(lo, backslash), _mm256_cmpeq_epi8(hi, backslash));
    const std::uint64_t controls =
        mask_of(_mm256_cmpeq_epi8(_mm256_max_epu8(lo, ctl_max), ctl_max),
                _mm256_cmpeq_epi8(_mm256_max_epu8(hi, ctl_max), ctl_max));
    const std::uint64_t escaped = escaped_bytes(backslashes, odd_run);
    std::uint64_t stop = (quotes & ~escaped) | controls;
    std::uint64_t bad_escape = 0, unicode = 0;
    if (escaped != 0) {
      auto eq = [&](char c) __attribute__((target("avx2"))) {
        const __m256i v = _mm256_set1_epi8(c);
        return mask_of(_mm256_cmpeq_epi8(lo, v), _mm256_cmpeq_epi8(hi, v));
      };
      const std::uint64_t simple =
          quotes | backslashes | eq('/') | eq('b') | eq('f') | eq('n') | eq('r') | eq('t');
      unicode = escaped & eq('u');
      bad_escape = escaped & ~simple & ~unicode;
      stop |= bad_escape | unicode;
    }
    const std::uint64_t highs = mask_of(lo, hi);
    if (stop == 0) {
      any_high |= highs != 0;
      continue;
    }
    const std::uint64_t first = stop & (~stop + 1);
    any_high |= (highs & (first - 1)) != 0;
    if (unicode & first) return StringEnd::kSlow;
    if ((controls | bad_escape) & first) return StringEnd::kBad;
    end = i + static_cast<std::size_t>(__builtin_ctzll(stop));
    high = any_high;
    return StringEnd::kFound;
  }
}

}  // namespace
#endif

bool JsonCursor::skip_string() {
  // at the opening quote
  ++i_;
  bool high = false;
  const std::size_t start = i_;
  const char* data = s_.data();
  const std::size_t n = s_.size();
#if defined(__x86_64__)
  // Near the end of the text the byte-wise loop below is as quick.
  if (start + 32 <= n && cpu_has_avx2()) {
    std::size_t end = 0;
    // Most strings are short keys and values without escapes.
    if (short_string_end(data + start, end, high)) {
      i_ = start + end + 1;
      return !high || utf8_checked_ || valid_utf8(s_.substr(start, end));
    }
    switch (find_string_end(data, n, start, end, high)) {
      case StringEnd::kFound:
        i_ = end + 1;
        return !high || utf8_checked_ || valid_utf8(s_.substr(start, end - start));
      case StringEnd::kBad:
        return false;
      case StringEnd::kSlow:
        high = false;
        break;
    }
  }
#endif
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
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        default:
          return false;
      }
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

bool document_parser_reads_alike(std::string_view text) {
  // Outside strings only (a text the cursor takes has its strings where
  // the quotes and backslashes say).
  std::size_t brackets = 0, digits = 0;
  char before = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      before = '"';
      digits = 0;
      continue;
    }
    brackets += ch == '{' || ch == '[';
    const bool digit = ch >= '0' && ch <= '9';
    digits = digit ? digits + 1 : 0;
    if (digits > 300 || ((ch == 'e' || ch == 'E') && before >= '0' && before <= '9')) return false;
    before = ch;
  }
  return brackets < platform::kMaxJsonDepth / 2;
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
