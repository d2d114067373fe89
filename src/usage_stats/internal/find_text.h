// A substring search for the readers' line filters. Transcript lines are
// mostly JSON text, where a needle's first byte (a quote) stands every few
// bytes, so a search that starts from the first byte compares at nearly every
// quote. This one tests two of the needle's bytes (its rarest in such text and
// one of its ends) at sixteen positions per step and compares the whole needle
// only where both stand.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "usage_stats/internal/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumenhold::usage_stats::internal {

class TextFinder {
 public:
  explicit TextFinder(std::string_view needle) : needle_(needle) {
    // The rarest byte, and the end of the needle farther from it (a quote:
    // the same word inside a text has none there).
    for (std::size_t i = 0; i < needle_.size(); ++i)
      if (rank(needle_[i]) >= rank(needle_[first_])) first_ = i;
    if (!needle_.empty()) second_ = first_ >= needle_.size() - 1 - first_ ? 0 : needle_.size() - 1;
  }

  // Position of the first occurrence, or npos.
  std::size_t find(std::string_view hay) const {
    const std::size_t n = needle_.size();
    if (n < 2 || hay.size() < n) return hay.find(needle_);
#if defined(__x86_64__)
    if (cpu_has_avx2()) return find_avx2(hay);
#endif
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(needle_[first_]);
    const __m128i b = _mm_set1_epi8(needle_[second_]);
    const char* p = hay.data();
    for (; i + 15 + n <= hay.size(); i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + first_));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + second_));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
      while (mask != 0) {
        const unsigned j = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + i + j, needle_.data(), n) == 0) return i + j;
        mask &= mask - 1;
      }
    }
#endif
    const std::size_t rest = hay.substr(i).find(needle_);
    return rest == std::string_view::npos ? rest : i + rest;
  }
  bool in(std::string_view hay) const { return find(hay) != std::string_view::npos; }

 private:
#if defined(__x86_64__)
  // The same, 32 positions per step.
  __attribute__((target("avx2"))) std::size_t find_avx2(std::string_view hay) const {
    const std::size_t n = needle_.size();
    std::size_t i = 0;
    const __m256i a = _mm256_set1_epi8(needle_[first_]);
    const __m256i b = _mm256_set1_epi8(needle_[second_]);
    const char* p = hay.data();
    for (; i + 31 + n <= hay.size(); i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + first_));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + second_));
      unsigned mask = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
      while (mask != 0) {
        const unsigned j = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + i + j, needle_.data(), n) == 0) return i + j;
        mask &= mask - 1;
      }
    }
    const std::size_t rest = hay.substr(i).find(needle_);
    return rest == std::string_view::npos ? rest : i + rest;
  }
#endif

  // Higher is rarer in transcript text (a rough order, not a table of counts).
  static int rank(char c) {
    if (c == '_' || c == ':') return 6;
    if (c >= '0' && c <= '9') return 3;
    if (c == 'q' || c == 'z' || c == 'x' || c == 'j' || c == 'k' || c == 'v' || c == 'w' ||
        c == 'y' || c == 'g' || c == 'b')
      return 5;
    if (c == 'p' || c == 'f' || c == 'm' || c == 'u' || c == 'c' || c == 'h' || c == 'l' ||
        c == 'd')
      return 4;
    if (c == '"' || c == ' ' || c == ',' || c == '\\') return 0;
    return 2;
  }

  std::string_view needle_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
};

}  // namespace lumenhold::usage_stats::internal
