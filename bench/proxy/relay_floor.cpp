// The floor under the proxy benchmark: a bare two-hop relay that does what
// the proxy cannot avoid and nothing else. For each client connection it
// opens one upstream connection to the mock, kept as long as the client's,
// and relays bytes both ways without parsing them: no HTTP, no TLS. One
// epoll loop per thread (two by default, --threads N), level-triggered, one
// receive per readiness and the send straight after it, so a request costs
// four system calls; a send that does not finish holds the rest and stops
// reading the other side until it is out. A close or an error on either side
// closes both.
//
//   relay_floor <upstream port> [--threads N]     prints "port N" once listening
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

int g_listen = -1;
sockaddr_in g_upstream{};

struct Pair;

// One side of a relayed pair: its socket and what is still to be sent to it.
struct End {
  Pair* pair = nullptr;
  End* other = nullptr;
  int fd = -1;
  std::string pending;
  std::size_t sent = 0;
  bool connected = true;
  unsigned armed = 0;
};

struct Pair {
  End client;
  End upstream;
  bool closed = false;
};

class Loop {
 public:
  Loop() : ep_(epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = nullptr;  // the listener
    epoll_ctl(ep_, EPOLL_CTL_ADD, g_listen, &ev);
  }

  void run() {
    epoll_event events[256];
    for (;;) {
      const int n = epoll_wait(ep_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) {
          accept_all();
          continue;
        }
        End* e = static_cast<End*>(events[i].data.ptr);
        if (e->pair->closed) continue;
        const unsigned got = events[i].events;
        if ((got & EPOLLERR) || ((got & EPOLLHUP) && !(got & EPOLLIN))) {
          close_pair(e->pair);
          continue;
        }
        if ((got & EPOLLOUT) && !writable(e)) continue;
        if (got & EPOLLIN) readable(e);
      }
      // Freed only after the batch: a later event of it may name a closed pair.
      for (Pair* p : closed_) pairs_.erase(p);
      closed_.clear();
    }
  }

 private:
  void accept_all() {
    for (;;) {
      const int fd = accept4(g_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (up < 0) {
        ::close(fd);
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto p = std::make_unique<Pair>();
      for (End* e : {&p->client, &p->upstream}) e->pair = p.get();
      p->client.other = &p->upstream;
      p->upstream.other = &p->client;
      p->client.fd = fd;
      p->upstream.fd = up;
      const int r =
          ::connect(up, reinterpret_cast<const sockaddr*>(&g_upstream), sizeof g_upstream);
      if (r != 0 && errno != EINPROGRESS) {
        ::close(fd);
        ::close(up);
        continue;
      }
      p->upstream.connected = r == 0;
      watch(&p->client, EPOLL_CTL_ADD);
      watch(&p->upstream, EPOLL_CTL_ADD);
      pairs_.emplace(p.get(), std::move(p));
    }
  }

  // Reads from an end while the other can take what comes; waits to write
  // while something is held for it or it is still connecting. A hang-up is
  // reported without asking.
  static unsigned wanted(const End* e) {
    unsigned want = 0;
    if (e->other->connected && e->other->pending.empty()) want |= EPOLLIN;
    if (!e->connected || !e->pending.empty()) want |= EPOLLOUT;
    return want;
  }

  void watch(End* e, int op) {
    e->armed = wanted(e);
    epoll_event ev{};
    ev.events = e->armed;
    ev.data.ptr = e;
    epoll_ctl(ep_, op, e->fd, &ev);
  }

  void rearm(End* e) {
    if (wanted(e) != e->armed) watch(e, EPOLL_CTL_MOD);
  }

  void close_pair(Pair* p) {
    if (p->closed) return;
    p->closed = true;
    ::close(p->client.fd);
    ::close(p->upstream.fd);
    closed_.push_back(p);
  }

  // Sends what is held for `e`; false when the pair was closed.
  bool writable(End* e) {
    if (!e->connected) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close_pair(e->pair);
        return false;
      }
      e->connected = true;
    }
    if (!send_held(e)) return false;
    rearm(e);
    rearm(e->other);
    return true;
  }

  bool send_held(End* e) {
    while (e->sent < e->pending.size()) {
      const ssize_t w =
          ::send(e->fd, e->pending.data() + e->sent, e->pending.size() - e->sent, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (w <= 0) {
        close_pair(e->pair);
        return false;
      }
      e->sent += static_cast<std::size_t>(w);
    }
    e->pending.clear();
    e->sent = 0;
    return true;
  }

  // One receive from `e`, sent on to the other end at once.
  void readable(End* e) {
    End* to = e->other;
    if (!to->connected || !to->pending.empty()) return;  // a readiness older than the last rearm
    char block[65536];
    const ssize_t n = ::recv(e->fd, block, sizeof block, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close_pair(e->pair);
      return;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w =
          ::send(to->fd, block + done, static_cast<std::size_t>(n) - done, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (w <= 0) {
        close_pair(e->pair);
        return;
      }
      done += static_cast<std::size_t>(w);
    }
    if (done < static_cast<std::size_t>(n)) {
      to->pending.assign(block + done, static_cast<std::size_t>(n) - done);
      rearm(to);
      rearm(e);
    }
  }

  int ep_;
  std::unordered_map<Pair*, std::unique_ptr<Pair>> pairs_;
  std::vector<Pair*> closed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: relay_floor <upstream port> [--threads N]\n");
    return 2;
  }
  int threads = 2;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
  g_upstream.sin_family = AF_INET;
  g_upstream.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  g_upstream.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
  g_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(g_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(g_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(g_listen, 4096) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(g_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("port %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  std::vector<std::thread> loops;
  for (int i = 1; i < threads; ++i) loops.emplace_back([] { Loop().run(); });
  Loop().run();
}
