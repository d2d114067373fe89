// One table of request framings, good and bad, that every loopback server of
// the program is held to: a body whose length cannot be told without
// guessing is refused with one answer and a closed connection, so a request
// hidden in it never runs.
#pragma once

#include <cstdint>
#include <string>

namespace lumenhold::testing {

// A server under the table: a `method` request to `target` with Host `host`,
// the lines of `headers` (each ending in CRLF) and the body "{}" passes its
// own checks and gets `accepted_status`.
struct FramingTarget {
  std::uint16_t port = 0;
  std::string method;
  std::string target;
  std::string host;
  std::string headers;
  int accepted_status = 200;
};

// Runs every case against `server`, with a failure per case that differs.
void check_request_framing(const FramingTarget& server);

}  // namespace lumenhold::testing
