// What a fuzz target asserts: a property that fails prints what failed and
// aborts, which libFuzzer reports as a crash and keeps the input; and how it
// picks its options from the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)

// A hash of the input that picks a target's options, so the table tests'
// inputs seed it unchanged.
inline std::uint64_t fuzz_hash(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}
