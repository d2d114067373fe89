/*
 * Opens plain IPv4 loopback connections to a server and measures what this process holds while
 * they exist. The reading functions wait with poll against one fixed end time, so a server that
 * trickles bytes cannot stretch the deadline. The counts come from /proc, so they cover the whole
 * process, the test's own sockets and threads included.
 */
#include "unit/support/server_pressure.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace lumenhold::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::size_t entries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return 0;
  std::size_t n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  // Listing /proc/self/fd shows the descriptor opendir itself holds, so one is taken off: with 0,
  // 1 and 2 open the loop counts 4 and the result is 3. The task folder has no such extra entry.
  return n > 0 ? n - (std::string(dir) == "/proc/self/fd" ? 1 : 0) : 0;
}

}  // namespace

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool open_file_limit_at_least(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < wanted) {
    // With a soft limit of 1024 and a hard one of 4096, a wish for 8192 raises the soft limit to
    // 4096 and the function returns false.
    limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= wanted;
}

IdleConnections::IdleConnections(std::uint16_t port, std::size_t n) {
  fds_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int fd = connect_loopback(port);
    // Stops at the first failure, so opened() can be less than n.
    if (fd < 0) break;
    fds_.push_back(fd);
  }
}

IdleConnections::~IdleConnections() { close_all(); }

void IdleConnections::close_all() {
  for (int fd : fds_) ::close(fd);
  // Emptying the list lets the destructor call this again without closing descriptor numbers that
  // may since have been reused.
  fds_.clear();
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The bind above asked for port 0, so the kernel chose one; getsockname writes it into addr.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string read_until_closed(int fd, std::chrono::milliseconds deadline) {
  std::string got;
  const auto until = Clock::now() + deadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so the time left is checked first. On a
    // timeout the bytes read so far are dropped.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "TIMEOUT";
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

std::string answer_to_head(std::uint16_t port, const std::string& head,
                           std::chrono::milliseconds deadline) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string got;
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd, POLLIN, 0};
      // Unlike read_until_closed, running out of time here keeps the partial answer.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  // The second field of statm counts resident pages, not bytes: 250 pages of 4096 bytes give
  // 1,024,000.
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t open_descriptors() { return entries("/proc/self/fd"); }

std::size_t thread_count() { return entries("/proc/self/task"); }

}  // namespace lumenhold::testing
