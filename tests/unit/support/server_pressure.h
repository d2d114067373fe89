// Tools for tests that put a loopback server under pressure: idle
// connections, oversized heads, and the process's own threads, descriptors
// and memory read from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "unit/support/waits.h"

namespace lumenhold::testing {

// A connected socket to 127.0.0.1:port, -1 when it cannot connect.
int connect_loopback(std::uint16_t port);

// A loopback port nothing listens on right now.
std::uint16_t free_loopback_port();

// Everything read from `fd` until the peer closes, or "TIMEOUT" when the
// deadline passes first.
std::string read_until_closed(int fd, std::chrono::milliseconds deadline = kEventDeadline);

// Raises the soft open-file limit towards `wanted` (never above the hard
// limit); true when it is at least `wanted` afterwards.
bool open_file_limit_at_least(std::size_t wanted);

// `n` connections to 127.0.0.1:port that send nothing; closed on destruction.
class IdleConnections {
 public:
  IdleConnections(std::uint16_t port, std::size_t n);
  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;
  std::size_t opened() const { return fds_.size(); }
  void close_all();

 private:
  std::vector<int> fds_;
};

// A connection that sends `head` (and nothing more) and reads what comes back
// until the server closes or the deadline passes.
std::string answer_to_head(std::uint16_t port, const std::string& head,
                           std::chrono::milliseconds deadline = kEventDeadline);

std::size_t resident_bytes();
std::size_t open_descriptors();
std::size_t thread_count();

}  // namespace lumenhold::testing
