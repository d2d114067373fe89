// What the processor offers beyond the build's baseline: the readers' text
// scans take 32 bytes a step where AVX2 is there, 16 elsewhere.
#pragma once

namespace lumenhold::usage_stats::internal {

inline bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

}  // namespace lumenhold::usage_stats::internal
