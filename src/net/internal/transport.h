// One connection of the outgoing client, plain or TLS: a Beast basic_stream (TcpStream),
// and the TLS stream over it once the connection is the target's (after a
// proxy's tunnel, if any). One AsyncReadStream and AsyncWriteStream for both,
// so that the transfer is written once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include "net/internal/tcp_stream.h"

#include "net/internal/upstream_tls.h"

namespace lumenhold::net::internal {

class Transport {
 public:
  using executor_type = TcpStream::executor_type;

  explicit Transport(boost::asio::io_context& io) : tcp_(io) {}
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  executor_type get_executor() { return tcp_.get_executor(); }
  TcpStream& tcp() { return tcp_; }
  boost::asio::ip::tcp::socket::native_handle_type handle() {
    return tcp_.socket().native_handle();
  }

  // From here on the bytes go through TLS with `host`.
  void start_tls(const TlsContext& context, std::string_view host, TlsSessions& sessions,
                 std::string key) {
    tls_.emplace(context, tcp_, host, sessions, std::move(key));
  }
  TlsStream* tls() { return tls_ ? &*tls_ : nullptr; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) return tls_->async_read_some(buffers, std::forward<Handler>(handler));
    tcp_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) return tls_->async_write_some(buffers, std::forward<Handler>(handler));
    tcp_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  // Whether a kept connection can carry a request: the upstream has not
  // closed it (nor sent what no request asked for) by now. Looked at right
  // before the request is written, so that a close that came with the last
  // reply's end is seen before anything goes out.
  bool still_open();

  // Bytes the socket took so far, when TLS counts them; else nothing.
  std::optional<std::size_t> bytes_sent() const {
    if (tls_) return tls_->bytes_sent();
    return std::nullopt;
  }

  // Cancels what is under way; the handlers still run.
  void close() {
    boost::system::error_code ignored;
    tcp_.socket().close(ignored);
  }

 private:
  TcpStream tcp_;
  std::optional<TlsStream> tls_;  // after tcp_, so that it goes first
};

}  // namespace lumenhold::net::internal
