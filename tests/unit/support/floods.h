// Replies that never end, or end far past what any caller takes, for the
// tests of the byte caps and the whole-exchange deadline. A FloodWriter
// counts the body bytes it got into the socket, so a test shows that the
// client stopped reading: one that kept on would take them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "unit/support/loopback_http_server.h"

namespace lumenhold::testing {

inline constexpr std::uint64_t kFloodBytes = 256ull << 20;

enum class Flood {
  kEndless,     // a chunked body whose last chunk never comes
  kDeclared,    // a Content-Length (256 MiB unless told), then that many bytes
  kUndeclared,  // 256 MiB without a length, up to the close
  kGzipBomb,    // 256 MiB of zeros as about 260 KiB of gzip, sent unasked
};

const char* flood_name(Flood kind);

class FloodWriter {
 public:
  // Answers with a `status` reply of the kind, until the client is gone or
  // the body is all out.
  void answer(LoopbackHttpServer::Connection& c, Flood kind, int status = 200,
              std::uint64_t declared = kFloodBytes);
  std::uint64_t written() const { return written_.load(); }
  // Set as the first byte of an endless body is about to go: a client may
  // read it before written() counts it.
  bool begun() const { return begun_.load(); }

 private:
  std::atomic<std::uint64_t> written_{0};
  std::atomic<bool> begun_{false};
};

// A steady clock (milliseconds, for foundation::ScopedMonotonicClock) that
// runs as the real one until `flood` has written `after` body bytes (by
// default: once an endless body has begun), and from then on an hour further at
// every reading: a deadline passes at the next look, while the body is
// still coming as fast as it can.
std::function<std::uint64_t()> clock_racing_after(const FloodWriter& flood,
                                                  std::uint64_t after = 1);

}  // namespace lumenhold::testing
