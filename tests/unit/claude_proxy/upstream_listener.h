// The listening half of the fake upstreams: a socket on 127.0.0.1 (port 0),
// a thread that accepts, and one thread per connection that runs `serve`.
// Stopping shuts every connection still open down, joins every thread, and
// closes what `serve` left open.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenhold::claude_proxy::testing {

class UpstreamListener {
 public:
  using Serve = std::function<void(int fd)>;
  explicit UpstreamListener(Serve serve);
  ~UpstreamListener();
  UpstreamListener(const UpstreamListener&) = delete;
  UpstreamListener& operator=(const UpstreamListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  std::size_t accepted() const;
  // Closes a connection before stop, so that stop leaves it alone.
  void close(int fd);
  // Also the destructor's; an owner whose `serve` uses state it frees in its
  // own destructor calls it first.
  void stop();

 private:
  void accept_loop();

  const Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::size_t accepted_ = 0;
  bool stopping_ = false;
  std::thread accept_thread_;
};

}  // namespace lumenhold::claude_proxy::testing
