// Loopback mock of an OpenAI chat-completions upstream for the proxy
// benchmark, as fast as a bare server can be: one epoll loop per thread
// (two by default, --threads N), non-blocking sockets, keep-alive, every
// answer out in one write. A request whose body has "stream":true gets an
// SSE stream of max_tokens events (default 200), each carrying its send time
// (CLOCK_MONOTONIC ns) as its text; streams of 200 events or more are paced
// by --pace-us between events (a timer of the loop, no thread waits). Other
// requests get one small whole reply. Requests to /v1/messages get the same
// in Anthropic form. With --tls it speaks HTTPS only (OpenSSL, non-blocking,
// the same loop), with the certificate and key given.
//
//   mock_upstream [--pace-us N] [--threads N] [--tls CERT KEY]
// prints "port N" once listening.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

long g_pace_us = 0;
int g_listen = -1;
SSL_CTX* g_tls = nullptr;  // null: plain HTTP

const std::string kWhole =
    R"({"id":"chatcmpl-bench","object":"chat.completion","model":"bench-model","choices":[{"index":0,"message":{"role":"assistant","content":"Hello from the mock upstream."},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":7}})";

// The same answers in Anthropic form, for requests to /v1/messages (the
// proxy passing through).
const std::string kAnthropicWhole =
    R"({"id":"msg_bench","type":"message","role":"assistant","model":"bench-model","content":[{"type":"text","text":"Hello from the mock upstream."}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":12,"output_tokens":7}})";

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

long long mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void chunk(std::string& out, const std::string& data) {
  char head[32];
  const int h = std::snprintf(head, sizeof head, "%zx\r\n", data.size());
  out.append(head, static_cast<std::size_t>(h));
  out += data;
  out += "\r\n";
}

std::string anthropic_start() {
  return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{"
         "\"id\":\"msg_bench\",\"type\":\"message\",\"role\":\"assistant\","
         "\"model\":\"bench-model\",\"content\":[],\"stop_reason\":null,"
         "\"usage\":{\"input_tokens\":12,\"output_tokens\":0}}}\n\n"
         "event: content_block_start\ndata: {\"type\":\"content_block_start\","
         "\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
}

std::string event(bool anthropic) {
  if (anthropic)
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
           "\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"t=" +
           std::to_string(mono_ns()) + ";\"}}\n\n";
  return "data: "
         "{\"id\":\"chatcmpl-bench\",\"model\":\"bench-model\",\"choices\":[{\"index\":0,"
         "\"delta\":{\"content\":\"t=" +
         std::to_string(mono_ns()) + ";\"}}]}\n\n";
}

std::string stream_end(bool anthropic) {
  if (anthropic)
    return "event: content_block_stop\ndata: {\"type\":\"content_block_stop\","
           "\"index\":0}\n\nevent: message_delta\ndata: {\"type\":"
           "\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":"
           "{\"output_tokens\":7}}\n\nevent: message_stop\ndata: {\"type\":"
           "\"message_stop\"}\n\n";
  return "data: "
         "{\"id\":\"chatcmpl-bench\",\"choices\":[{\"index\":0,\"delta\":{},"
         "\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":12,"
         "\"completion_tokens\":7}}\n\ndata: [DONE]\n\n";
}

long events_of(std::string_view body) {
  const auto at = body.find("\"max_tokens\":");
  if (at == std::string::npos) return 200;
  return std::max(1L, std::atol(std::string(body.substr(at + 13, 20)).c_str()));
}

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  bool want_out = false;
  // A paced stream in progress: events left, whether Anthropic, when the next is due.
  long paced_left = 0;
  bool paced_anthropic = false;
  long long due_ns = 0;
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
      const int n = epoll_wait(ep_, events, 256, wait_ms());
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) {
          accept_all();
          continue;
        }
        Conn* c = static_cast<Conn*>(events[i].data.ptr);
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
          close_conn(c);
          continue;
        }
        if ((events[i].events & EPOLLOUT) && !flush(c)) continue;
        // A TLS read that had to write goes on once the socket takes it.
        const bool read = (events[i].events & EPOLLIN) || (c->ssl && (events[i].events & EPOLLOUT));
        if (read && !read_in(c)) continue;
      }
      pace();
    }
  }

 private:
  int wait_ms() const {
    if (paced_.empty()) return -1;
    long long first = paced_.front()->due_ns;
    for (Conn* c : paced_) first = std::min(first, c->due_ns);
    const long long left = first - mono_ns();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
  }

  void accept_all() {
    for (;;) {
      const int fd = accept4(g_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      if (g_tls) {
        c->ssl = SSL_new(g_tls);
        SSL_set_fd(c->ssl, fd);
        SSL_set_accept_state(c->ssl);
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.ptr = c.get();
      epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
      conns_.emplace(c.get(), std::move(c));
    }
  }

  void close_conn(Conn* c) {
    paced_.erase(std::remove(paced_.begin(), paced_.end(), c), paced_.end());
    if (c->ssl) SSL_free(c->ssl);
    ::close(c->fd);
    conns_.erase(c);
  }

  enum class Io { kDone, kWait, kClosed };

  // One receive or send, plain or through TLS: bytes moved, or why none. A
  // TLS call that must write first also waits for the socket to take it.
  Io io(Conn* c, bool out, char* data, std::size_t size, std::size_t& moved) {
    if (!c->ssl) {
      const ssize_t n =
          out ? ::send(c->fd, data, size, MSG_NOSIGNAL) : ::recv(c->fd, data, size, 0);
      if (n > 0) {
        moved = static_cast<std::size_t>(n);
        return Io::kDone;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::kWait : Io::kClosed;
    }
    const int n =
        out ? SSL_write_ex(c->ssl, data, size, &moved) : SSL_read_ex(c->ssl, data, size, &moved);
    if (n == 1) return Io::kDone;
    const int e = SSL_get_error(c->ssl, 0);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ) return Io::kWait;
    if (e == SSL_ERROR_WANT_WRITE) {
      set_out(c, true);
      return Io::kWait;
    }
    return Io::kClosed;
  }

  void set_out(Conn* c, bool want) {
    if (c->want_out == want) return;
    c->want_out = want;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (want ? static_cast<unsigned>(EPOLLOUT) : 0u);
    ev.data.ptr = c;
    epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &ev);
  }

  // False when the connection was closed.
  bool flush(Conn* c) {
    while (c->sent < c->out.size()) {
      std::size_t w = 0;
      const Io r = io(c, true, c->out.data() + c->sent, c->out.size() - c->sent, w);
      if (r == Io::kWait) {
        set_out(c, true);
        return true;
      }
      if (r == Io::kClosed) {
        close_conn(c);
        return false;
      }
      c->sent += w;
    }
    c->out.clear();
    c->sent = 0;
    set_out(c, false);
    return true;
  }

  bool read_in(Conn* c) {
    char block[65536];
    for (;;) {
      std::size_t n = 0;
      const Io r = io(c, false, block, sizeof block, n);
      if (r == Io::kDone) {
        c->in.append(block, n);
        // TLS may hold decrypted bytes the socket no longer signals: read to the wait.
        if (!c->ssl && n < sizeof block) break;
        continue;
      }
      if (r == Io::kWait) break;
      close_conn(c);
      return false;
    }
    return serve(c);
  }

  // Answers every complete request that is in; false when the connection was closed.
  bool serve(Conn* c) {
    while (c->paced_left == 0) {
      const std::size_t head_end = c->in.find("\r\n\r\n");
      if (head_end == std::string::npos) break;
      std::size_t length = 0;
      for (const char* name : {"Content-Length:", "content-length:"}) {
        const auto at = c->in.find(name);
        if (at != std::string::npos && at < head_end)
          length = std::strtoul(c->in.c_str() + at + 15, nullptr, 10);
      }
      if (c->in.size() < head_end + 4 + length) break;
      const bool anthropic = c->in.compare(0, 18, "POST /v1/messages ") == 0;
      const std::string_view body = std::string_view(c->in).substr(head_end + 4, length);
      const bool stream = body.find("\"stream\":true") != std::string::npos;
      const long events = stream ? events_of(body) : 0;
      c->in.erase(0, head_end + 4 + length);
      if (!stream) {
        const std::string& reply = anthropic ? kAnthropicWhole : kWhole;
        c->out += "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
        c->out += std::to_string(reply.size());
        c->out += "\r\n\r\n";
        c->out += reply;
        continue;
      }
      c->out += kStreamHead;
      if (anthropic) chunk(c->out, anthropic_start());
      if (events >= 200 && g_pace_us > 0) {
        chunk(c->out, event(anthropic));
        c->paced_left = events - 1;
        c->paced_anthropic = anthropic;
        c->due_ns = mono_ns() + g_pace_us * 1000;
        paced_.push_back(c);
        break;
      }
      for (long i = 0; i < events; ++i) chunk(c->out, event(anthropic));
      chunk(c->out, stream_end(anthropic));
      c->out += "0\r\n\r\n";
    }
    return flush(c);
  }

  // The next event of every paced stream that is due.
  void pace() {
    if (paced_.empty()) return;
    const long long now = mono_ns();
    std::vector<Conn*> due;
    for (Conn* c : paced_)
      if (c->due_ns <= now) due.push_back(c);
    for (Conn* c : due) {
      chunk(c->out, event(c->paced_anthropic));
      if (--c->paced_left == 0) {
        chunk(c->out, stream_end(c->paced_anthropic));
        c->out += "0\r\n\r\n";
        paced_.erase(std::remove(paced_.begin(), paced_.end(), c), paced_.end());
        if (flush(c)) serve(c);  // a request that came in meanwhile
        continue;
      }
      c->due_ns = now + g_pace_us * 1000;
      flush(c);
    }
  }

  int ep_;
  std::unordered_map<Conn*, std::unique_ptr<Conn>> conns_;
  std::vector<Conn*> paced_;
};

}  // namespace

int main(int argc, char** argv) {
  int threads = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pace-us") == 0) g_pace_us = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
      g_tls = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_mode(g_tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      if (SSL_CTX_use_certificate_chain_file(g_tls, argv[i + 1]) != 1 ||
          SSL_CTX_use_PrivateKey_file(g_tls, argv[i + 2], SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "mock_upstream: cannot load %s and %s\n", argv[i + 1], argv[i + 2]);
        return 1;
      }
      // OpenSSL writes without MSG_NOSIGNAL: a client that closes while an
      // answer goes out must not end the mock, as it does not in plain mode.
      ::signal(SIGPIPE, SIG_IGN);
    }
  }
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
