/*
 * Plays a scripted upstream over loopback sockets. The listener hands each connection to serve(),
 * which looks at the incoming request, asks the test's function for a script, reads the request
 * whole, counts it under its marker and then answers or breaks off. Plain and TLS sockets go
 * through the same small wrapper, so the scripts do not depend on the transport. Only a complete
 * answer under kAnswer leads on to the next request; the other acts end the connection. Counts and
 * closes are shared with the test's thread under one mutex.
 */
#include "unit/claude_proxy/counting_upstream.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumenhold::claude_proxy::testing {

namespace {

// One HTTP chunk with its size in hex: "hello" becomes "5\r\nhello\r\n". The data must not be
// empty, since a chunk of size 0 ends the body.
std::string chunked_piece(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// The text is pasted into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters. The same goes for stream_event.
std::string whole_body(const std::string& text) {
  return R"({"id":"chatcmpl-c","model":"m","choices":[{"message":{"role":"assistant","content":")" +
         text + R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})";
}

std::string stream_event(const std::string& text) {
  return R"(data: {"id":"c","model":"m","choices":[{"delta":{"role":"assistant","content":")" +
         text + "\"}}]}\n\n";
}

const std::string kStreamEnd =
    "data: {\"id\":\"c\",\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n";

// The marker "req-<n>." of a request body; -1 without one.
int marker_of(std::string_view body) {
  const std::size_t at = body.find("req-");
  if (at == std::string_view::npos) return -1;
  // The copy gives atoi the terminating zero a view lacks. atoi stops at the dot, so "req-17."
  // yields 17; at most 8 characters are looked at.
  return std::atoi(std::string(body.substr(at + 4, 8)).c_str());
}

// The server side of TLS from the test CA's files; nullptr for plain HTTP.
void* server_context(const lumenhold::testing::TlsFiles* tls) {
  if (!tls) return nullptr;
  // OpenSSL writes without MSG_NOSIGNAL: a client that left must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("counting upstream: the TLS files do not load");
  // The caller owns the context; the destructor of CountingUpstream frees it.
  return ctx;
}

}  // namespace

// One accepted connection, plain or TLS.
struct CountingUpstream::Conn {
  int fd = -1;
  SSL* tls = nullptr;

  bool write(std::string_view bytes) {
    // A send may take only part of the bytes, so the rest is sent until nothing is left. False
    // means the client is gone or the connection failed.
    while (!bytes.empty()) {
      const int n = tls ? SSL_write(tls, bytes.data(), static_cast<int>(bytes.size()))
                        : static_cast<int>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // With `peek` the bytes stay queued and the next read returns them again. Zero or less means the
  // end of the connection or an error.
  long read(char* into, std::size_t size, bool peek) {
    if (tls)
      return peek ? SSL_peek(tls, into, static_cast<int>(size))
                  : SSL_read(tls, into, static_cast<int>(size));
    return ::recv(fd, into, size, peek ? MSG_PEEK : 0);
  }
};

CountingUpstream::CountingUpstream(const lumenhold::testing::TlsFiles* tls, std::string text,
                                   Choose choose)
    : text_(std::move(text)),
      choose_(std::move(choose)),
      tls_context_(server_context(tls)),
      listener_([this](int fd) { serve(fd); }) {}

CountingUpstream::~CountingUpstream() {
  // The listener stops before the context is freed, because serve() makes a session from that
  // context for each TLS connection.
  listener_.stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string CountingUpstream::base_url() const {
  return std::string(tls_context_ ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(listener_.port());
}

int CountingUpstream::copies(int marker) const {
  std::lock_guard lock(mutex_);
  auto it = copies_.find(marker);
  // A marker that was never read counts as 0; looking it up adds no entry.
  return it == copies_.end() ? 0 : it->second;
}

int CountingUpstream::connections() const { return static_cast<int>(listener_.accepted()); }

bool CountingUpstream::wait_for_closes(int n) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return closes_ >= n; });
}

void CountingUpstream::serve(int fd) {
  Conn conn{fd, nullptr};
  // Every way out of serve() goes through here, so each connection is counted as closed exactly
  // once, a failed handshake included.
  auto finish = [&](bool reset) {
    if (reset) {
      // Lingering for zero seconds makes the close send a reset instead of an orderly end.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    // Freeing the session leaves the socket open, as SSL_set_fd does not pass ownership; the
    // listener closes it next.
    if (conn.tls) SSL_free(conn.tls);
    listener_.close(fd);
    {
      // Counted after the close, so a test woken by wait_for_closes does not run ahead of it.
      std::lock_guard lock(mutex_);
      ++closes_;
    }
    changed_.notify_all();
  };
  if (tls_context_) {
    conn.tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(conn.tls, fd);
    if (SSL_accept(conn.tls) != 1) return finish(false);
  }
  std::string buffer;
  char block[16384];
  for (;;) {
    // The script is chosen from the first bytes of the request: the marker
    // stands in the body, which a request's first piece mostly holds.
    const long seen = conn.read(block, sizeof block, true);
    if (seen <= 0) return finish(false);
    std::string_view first(block, static_cast<std::size_t>(seen));
    // Bytes left over from the previous read already belong to this request and come before the
    // peeked ones, so the marker is then sought in them.
    const UpstreamScript script =
        choose_(marker_of(buffer.empty() ? first : std::string_view(buffer)));
    // Leaves before the request is read, so it does not appear in copies().
    if (script.act == UpstreamAct::kCloseBeforeRead) return finish(true);
    std::size_t head_end;
    std::size_t length = 0;
    for (;;) {
      head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::size_t at = buffer.find("Content-Length: ");
        // The header must stand before the blank line; the same words inside the body do not
        // count. 16 is the length of "Content-Length: ". Without the header the length stays 0 and
        // the request ends with its head.
        if (at != std::string::npos && at < head_end)
          length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
        // With the head ending at 100 and a length of 50, the request is whole at 154 bytes, 4 of
        // them for the blank line.
        if (buffer.size() >= head_end + 4 + length) break;
      }
      const long n = conn.read(block, sizeof block, false);
      if (n <= 0) return finish(false);
      buffer.append(block, static_cast<std::size_t>(n));
    }
    const std::string body = buffer.substr(head_end + 4, length);
    // Bytes beyond this request stay in the buffer as the start of the next one.
    buffer.erase(0, head_end + 4 + length);
    // The marker is taken again from the whole body, since the peeked piece may have ended before
    // it.
    const int marker = marker_of(body);
    {
      std::lock_guard lock(mutex_);
      // Counted before any answer goes out, so a client holding its reply can rely on the count.
      ++copies_[marker];
    }
    changed_.notify_all();
    const bool stream = body.find("\"stream\":true") != std::string::npos;
    std::string answer;
    std::string cut;  // the answer as far as kCutBody sends it
    if (stream) {
      answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
      answer += chunked_piece(stream_event(text_));
      // One whole event, then 20 bytes of a second chunk whose size line promises more, so the cut
      // falls inside a chunk.
      cut = answer + chunked_piece(stream_event(text_)).substr(0, 20);
      answer += chunked_piece(kStreamEnd) + "0\r\n\r\n";
    } else {
      const std::string json = whole_body(text_);
      answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(json.size()) + "\r\n\r\n";
      // Content-Length names the full size but only half the JSON follows, which lets the client
      // notice the cut.
      cut = answer + json.substr(0, json.size() / 2);
      answer += json;
    }
    switch (script.act) {
      case UpstreamAct::kAnswer:
        if (!conn.write(answer)) return finish(false);
        // Continues the outer loop, keeping the connection open for another request.
        continue;
      case UpstreamAct::kCloseAfterRead:
        std::this_thread::sleep_for(script.delay);
        return finish(false);
      case UpstreamAct::kResetAfterRead:
        return finish(true);
      case UpstreamAct::kHalfHead:
        conn.write("HTTP/1.1 200 OK\r\nContent-Ty");
        return finish(false);
      case UpstreamAct::kAnswerThenClose:
        // The answer does not announce the close, so a client that keeps the connection for reuse
        // finds out only when it ends.
        conn.write(answer);
        return finish(false);
      case UpstreamAct::kCutBody:
        conn.write(cut);
        return finish(false);
      case UpstreamAct::kCloseBeforeRead:
        return finish(true);
    }
  }
}

}  // namespace lumenhold::claude_proxy::testing
