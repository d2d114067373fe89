// The system's cryptographic random source (getrandom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenhold::platform {

// Fills `out` with `len` random bytes. Blocks only until the kernel pool is
// initialised; never returns fewer bytes.
void fill_random(void* out, std::size_t len);

std::vector<std::uint8_t> random_bytes(std::size_t len);

}  // namespace lumenhold::platform
