#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace lumenhold::platform {

void fill_random(void* out, std::size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness no key or nonce is safe to make.
      std::abort();
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t len) {
  std::vector<std::uint8_t> v(len);
  if (len > 0) fill_random(v.data(), len);
  return v;
}

}  // namespace lumenhold::platform
