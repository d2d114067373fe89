/*
 * Runs a small HTTP/1.1 server inside the test process, plain or over TLS, with one thread that
 * accepts and one more for each connection. A connection carries a single request: it is read,
 * recorded, handed to the test's handler, which writes raw bytes back, and then closed. mutex_
 * guards the recorded requests and the list of open sockets, which the threads share. The
 * destructor wakes what is blocked on a socket or in hold() and joins every thread, so a handler
 * must return once its writes fail or hold() ends.
 */
#include "unit/support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace lumenhold::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

// Names compare without regard to case, and of repeated headers the first one wins.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return std::nullopt;
}

// Loops until every byte is taken, since a send may take only part. sent_ grows by each part, so
// after a false return it still tells how much went out before the failure.
bool LoopbackHttpServer::Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (tls_) {
      const int n =
          SSL_write(static_cast<SSL*>(tls_), bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      sent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    sent_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Blocks the handler with the connection open and silent until the destructor runs. The flag is
// set under the same mutex, so a stop that comes before the wait is seen by the predicate and not
// missed.
void LoopbackHttpServer::Connection::hold() {
  std::unique_lock lock(server_.mutex_);
  server_.stopped_.wait(lock, [&] { return server_.stopping_.load(); });
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::string bind_address)
    : handler_(std::move(handler)), address_(std::move(bind_address)) {
  start();
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const TlsFiles& tls)
    : handler_(std::move(handler)), address_("127.0.0.1") {
  // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hangs up
  // before the answer or the close_notify is out must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Freed by hand, as the destructor does not run when this constructor throws; a null context
    // is allowed here.
    SSL_CTX_free(ctx);
    throw std::runtime_error("loopback server: cannot load TLS files");
  }
  tls_context_ = ctx;
  start();
}

void LoopbackHttpServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("loopback server: bad bind address");
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down, not closed: that ends a blocked read or send while the worker still owns the
    // descriptor and closes it itself.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first because it adds to workers_. The lock is already released, as
  // each worker needs it to take its socket off the list.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& t : workers_) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return std::string(tls_context_ ? "https" : "http") + "://" + address_ + ":" +
         std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string LoopbackHttpServer::response(
    int status, std::string_view body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [n, v] : headers) r += n + ": " + v + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

void LoopbackHttpServer::accept_loop() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Checked under the lock: a new socket is either on the list before the destructor walks it,
    // or refused here, so no worker is left blocked at the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  SSL* tls = nullptr;
  if (tls_context_) {
    tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) != 1) {
      SSL_free(tls);
      tls = nullptr;
      std::lock_guard lock(mutex_);
      // Off the list before the close, or the destructor could shut down a number the system has
      // since given to another socket.
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      ::close(fd);
      return;
    }
  }
  auto recv_some = [&](char* buf, std::size_t size) -> ssize_t {
    if (tls) return SSL_read(tls, buf, static_cast<int>(size));
    return ::recv(fd, buf, size, 0);
  };
  std::string data;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  // A read may run past the blank line; the surplus is kept as the start of the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv_some(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  SeenRequest req;
  if (head_end != std::string::npos) {
    std::string_view head(data.data(), head_end);
    const std::size_t first_end = head.find("\r\n");
    const std::string_view first = head.substr(0, first_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    // Taking the last space keeps inner ones in the target.
    const std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = std::string(first.substr(0, sp1));
    req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t pos = first_end == std::string_view::npos ? head.size() : first_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      const std::string_view line = head.substr(pos, end - pos);
      if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
        req.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
      pos = end + 2;
    }
    std::size_t want = 0;
    // Without a Content-Length the body is just what arrived with the head; chunks are not
    // decoded.
    if (auto cl = req.header("content-length")) want = std::stoul(*cl);
    req.body = data.substr(head_end + 4);
    while (req.body.size() < want) {
      const ssize_t n = recv_some(buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the handler runs, so a test that has its answer finds the request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    Connection conn(fd, tls, *this);
    handler_(req, conn);
  }
  if (tls) {
    SSL_shutdown(tls);
    SSL_free(tls);
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace lumenhold::testing
