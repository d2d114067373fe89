/*
 * Serves test connections on the loopback address: the constructor binds, listens and starts the
 * accept thread, which gives each connection a thread running serve_. The mutex covers the
 * descriptor list, the count and the stop flag.
 */
#include "unit/claude_proxy/upstream_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace lumenhold::claude_proxy::testing {

UpstreamListener::UpstreamListener(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("upstream listener: cannot listen");
  }
  // The zeroed address asked for port 0, so the number the kernel picked has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

UpstreamListener::~UpstreamListener() { stop(); }

std::size_t UpstreamListener::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void UpstreamListener::close(int fd) {
  {
    std::lock_guard lock(mutex_);
    // Forget the descriptor before closing it, since its number can be reused at once and stop()
    // must not touch the new owner's.
    std::erase(open_fds_, fd);
  }
  ::close(fd);
}

void UpstreamListener::stop() {
  // A repeated call, such as the destructor's after an explicit stop, ends here.
  if (!accept_thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  accept_thread_.join();
  // With the accept thread joined, nothing can add to threads_ any more.
  for (auto& t : threads_) t.join();
  for (int fd : open_fds_) ::close(fd);
  open_fds_.clear();
}

void UpstreamListener::accept_loop() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // stop() has already walked open_fds_, so a connection arriving now would miss its shutdown.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve_(fd); });
  }
}

}  // namespace lumenhold::claude_proxy::testing
