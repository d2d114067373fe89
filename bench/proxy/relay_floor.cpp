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
// With --tls CA_FILE the upstream side speaks TLS (OpenSSL, non-blocking, on
// the same loop): one handshake per client connection, the upstream's
// certificate verified against CA_FILE for 127.0.0.1 as any client verifies
// one, then every byte encrypted and decrypted on its way, still unparsed.
// That is the least an https route can cost.
//
//   relay_floor <upstream port> [--threads N] [--tls CA_FILE]
//   prints "port N" once listening
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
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
SSL_CTX* g_tls = nullptr;  // null: plain upstream

struct Pair;

// One side of a relayed pair: its socket and what is still to be sent to it.
struct End {
  Pair* pair = nullptr;
  End* other = nullptr;
  int fd = -1;
  std::string pending;
  std::size_t sent = 0;
  bool connected = true;  // TCP connected and, with TLS, the handshake done
  bool tcp_up = true;
  SSL* ssl = nullptr;  // the upstream end with --tls
  unsigned armed = 0;
  unsigned tls_wants = 0;  // what the handshake or a TLS call waits for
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
      p->upstream.connected = r == 0 && !g_tls;
      p->upstream.tcp_up = r == 0;
      if (g_tls) {
        SSL* ssl = SSL_new(g_tls);
        SSL_set_fd(ssl, up);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
        SSL_set_connect_state(ssl);
        p->upstream.ssl = ssl;
        if (r == 0) p->upstream.tls_wants = EPOLLOUT;  // the handshake starts once writable
      }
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
    if (!e->connected && e->tcp_up) return e->tls_wants;  // the handshake's
    if (e->other->connected && e->other->pending.empty()) want |= EPOLLIN;
    if (!e->connected || !e->pending.empty()) want |= EPOLLOUT;
    return want | e->tls_wants;
  }

  // Goes on with the TLS handshake of an upstream end; false when it failed
  // (the pair is closed).
  bool handshake(End* e) {
    const int r = SSL_do_handshake(e->ssl);
    e->tls_wants = 0;
    if (r == 1) {
      e->connected = true;
      return true;
    }
    const int err = SSL_get_error(e->ssl, r);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ) {
      e->tls_wants = EPOLLIN;
      return true;
    }
    if (err == SSL_ERROR_WANT_WRITE) {
      e->tls_wants = EPOLLOUT;
      return true;
    }
    std::fprintf(stderr, "relay_floor: TLS handshake failed\n");
    close_pair(e->pair);
    return false;
  }

  // One receive or send on an end, plain or TLS: bytes moved, 0 to wait, -1
  // when the end is gone.
  static long move(End* e, bool out, char* data, std::size_t size) {
    if (!e->ssl) {
      const ssize_t n =
          out ? ::send(e->fd, data, size, MSG_NOSIGNAL) : ::recv(e->fd, data, size, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      return n <= 0 ? -1 : n;
    }
    std::size_t moved = 0;
    const int r =
        out ? SSL_write_ex(e->ssl, data, size, &moved) : SSL_read_ex(e->ssl, data, size, &moved);
    e->tls_wants = 0;
    if (r == 1) return static_cast<long>(moved);
    const int err = SSL_get_error(e->ssl, r);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ) {
      // A read that waits is the ordinary wait; a write that must read first
      // waits for the socket's readiness as well.
      if (out) e->tls_wants = EPOLLIN;
      return 0;
    }
    if (err == SSL_ERROR_WANT_WRITE) {
      e->tls_wants = EPOLLOUT;
      return 0;
    }
    return -1;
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
    if (p->upstream.ssl) SSL_free(p->upstream.ssl);
    ::close(p->client.fd);
    ::close(p->upstream.fd);
    closed_.push_back(p);
  }

  // Sends what is held for `e`; false when the pair was closed.
  bool writable(End* e) {
    if (!e->tcp_up) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close_pair(e->pair);
        return false;
      }
      e->tcp_up = true;
      e->connected = !e->ssl;
    }
    if (!e->connected) {
      if (!handshake(e)) return false;
      rearm(e);
      rearm(e->other);
      return true;
    }
    if (!send_held(e)) return false;
    rearm(e);
    rearm(e->other);
    // Decrypted bytes OpenSSL holds are signalled by no socket.
    if (e->pending.empty() && e->other->ssl && SSL_has_pending(e->other->ssl)) readable(e->other);
    return true;
  }

  bool send_held(End* e) {
    while (e->sent < e->pending.size()) {
      const long w = move(e, true, e->pending.data() + e->sent, e->pending.size() - e->sent);
      if (w == 0) return true;
      if (w < 0) {
        close_pair(e->pair);
        return false;
      }
      e->sent += static_cast<std::size_t>(w);
    }
    e->pending.clear();
    e->sent = 0;
    return true;
  }

  // One receive from `e`, sent on to the other end at once (a TLS end is
  // read until OpenSSL holds nothing more: the socket signals no record it
  // has taken in already).
  void readable(End* e) {
    if (!e->connected) {
      if (!handshake(e)) return;
      rearm(e);
      rearm(e->other);
      return;
    }
    End* to = e->other;
    do {
      if (!to->connected || !to->pending.empty()) return;  // a readiness older than the last rearm
      char block[65536];
      const long n = move(e, false, block, sizeof block);
      if (n == 0) {
        rearm(e);
        return;
      }
      if (n < 0) {
        close_pair(e->pair);
        return;
      }
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(n)) {
        const long w = move(to, true, block + done, static_cast<std::size_t>(n) - done);
        if (w == 0) break;
        if (w < 0) {
          close_pair(e->pair);
          return;
        }
        done += static_cast<std::size_t>(w);
      }
      if (done < static_cast<std::size_t>(n)) {
        to->pending.assign(block + done, static_cast<std::size_t>(n) - done);
        rearm(to);
        rearm(e);
        return;
      }
      rearm(to);
    } while (e->ssl && SSL_has_pending(e->ssl));
  }

  int ep_;
  std::unordered_map<Pair*, std::unique_ptr<Pair>> pairs_;
  std::vector<Pair*> closed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: relay_floor <upstream port> [--threads N] [--tls CA_FILE]\n");
    return 2;
  }
  int threads = 2;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--tls") == 0) {
      g_tls = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_mode(g_tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      SSL_CTX_set_verify(g_tls, SSL_VERIFY_PEER, nullptr);
      if (SSL_CTX_load_verify_locations(g_tls, argv[i + 1], nullptr) != 1) {
        std::fprintf(stderr, "relay_floor: cannot load %s\n", argv[i + 1]);
        return 1;
      }
      // OpenSSL writes without MSG_NOSIGNAL.
      ::signal(SIGPIPE, SIG_IGN);
    }
  }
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
