// A small HTTP/1.1 server on a loopback address (127.0.0.1 unless told
// otherwise), port 0, for tests of outgoing HTTP.
//
// One request per connection; with TLS files it speaks HTTPS (see test_ca.h
// for a CA the client can be told to trust). The handler answers by writing raw bytes, so a
// test can send any status, headers, chunked pieces or nothing at all;
// hold() blocks a handler until the server is destroyed, for upstreams that
// never answer. Every request is recorded before the handler runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumenhold::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of a header, names compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct TlsFiles {
  std::string cert_file;  // PEM chain of the server
  std::string key_file;
};

class LoopbackHttpServer {
 public:
  class Connection {
   public:
    // False once the peer is gone.
    bool write(std::string_view bytes);
    // The bytes the connection got out so far, the head included.
    std::uint64_t sent() const { return sent_; }
    // Blocks until the server shuts down.
    void hold();

   private:
    friend class LoopbackHttpServer;
    Connection(int fd, void* tls, LoopbackHttpServer& server)
        : fd_(fd), tls_(tls), server_(server) {}
    int fd_;
    void* tls_;  // SSL*, or nullptr
    LoopbackHttpServer& server_;
    std::uint64_t sent_ = 0;
  };
  using Handler = std::function<void(const SeenRequest&, Connection&)>;

  explicit LoopbackHttpServer(Handler handler, std::string bind_address = "127.0.0.1");
  LoopbackHttpServer(Handler handler, const TlsFiles& tls);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  unsigned port() const { return port_; }
  // "http://<bind address>:PORT" + path ("https://" with TLS).
  std::string url(std::string_view path = "") const;
  std::vector<SeenRequest> requests() const;

  // A complete response with Content-Length and "Connection: close".
  static std::string response(int status, std::string_view body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  void accept_loop();
  void serve(int fd);

  void start();
  Handler handler_;
  std::string address_;
  void* tls_context_ = nullptr;  // SSL_CTX*, or nullptr
  int listen_fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<SeenRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace lumenhold::testing
