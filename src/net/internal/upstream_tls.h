// TLS of the outgoing client, done by OpenSSL: one context per client
// (certificates verified against the system's store, or the file named by
// LUMENHOLD_CA_FILE; TLS 1.2 at least; record buffers let go while a
// connection is idle), and TlsStream, an asynchronous stream over a
// Beast basic_stream (TcpStream) as Asio's ssl::stream is, but with a BIO of its own that
// has OpenSSL read and write the non-blocking socket directly (sends never
// raise SIGPIPE): a connection holds no buffers but OpenSSL's, which
// ssl::stream's two 17 KiB ones and its BIO pair would add to each of a
// thousand kept connections (bench/README.md, "The engine as one step").
//
// A session the upstream hands out is kept per host and port, and the next
// connection there resumes it: a shorter handshake, no certificate parsed
// again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include "net/internal/tcp_stream.h"

#include "platform/result.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace lumenhold::net::internal {

// Sessions for resumption, by host and port. One thread (its loop's).
class TlsSessions {
 public:
  TlsSessions() = default;
  ~TlsSessions();
  TlsSessions(const TlsSessions&) = delete;
  TlsSessions& operator=(const TlsSessions&) = delete;

  // The session kept for `key`, or null; the caller does not own it.
  SSL_SESSION* find(const std::string& key) const;
  // Keeps `session` (owned from now on) for `key`, in place of any before.
  void keep(const std::string& key, SSL_SESSION* session);
  void forget(const std::string& key);

 private:
  std::unordered_map<std::string, SSL_SESSION*> sessions_;
};

class TlsContext {
 public:
  // `ca_file` empty: the system's store. Error: "SSL: {OpenSSL's text}".
  static Result<std::shared_ptr<TlsContext>> make(const std::string& ca_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  TlsContext() = default;
  SSL_CTX* ctx_ = nullptr;
};

// The error code of a TLS failure; the stream's failure() has its words.
const boost::system::error_category& tls_category();

// One TLS connection over a connected stream that outlives it. An
// AsyncReadStream and AsyncWriteStream: one read and one write may be under
// way at once; no operation completes inside the call that starts it.
class TlsStream {
 public:
  using executor_type = TcpStream::executor_type;

  // Verifies the upstream's certificate for `host` (a name, or an IP
  // address as written), sends it as SNI when it is a name, and resumes the
  // session `sessions` holds for `key`, keeping the next one there.
  TlsStream(const TlsContext& context, TcpStream& next, std::string_view host,
            TlsSessions& sessions, std::string key);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }

  // void(error_code)
  template <class Handler>
  void async_handshake(Handler&& handler) {
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(
        Op<false, decltype([](TlsStream& s, std::size_t&) { return s.handshake(); })>{*this, {}},
        handler, next_);
  }
  // void(error_code, std::size_t): into the first buffer; eof when the
  // upstream closed.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    const auto first = *boost::asio::buffer_sequence_begin(buffers);
    boost::asio::mutable_buffer into(first);
    auto step = [into](TlsStream& s, std::size_t& n) {
      return s.read(static_cast<char*>(into.data()), into.size(), n);
    };
    // Where the socket was found empty and OpenSSL holds nothing, the wait
    // comes first: a read now would only find that again.
    boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Op<true, decltype(step)>{*this, step, false, false, !can_read_now()}, handler, next_);
  }
  // void(error_code, std::size_t): the buffers as one record, up to 16 KiB.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    const std::string_view piece = gather(buffers);
    auto step = [piece](TlsStream& s, std::size_t& n) {
      return s.write(piece.data(), piece.size(), n);
    };
    boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Op<true, decltype(step)>{*this, step}, handler, next_);
  }

  // Whether the connection can carry a request: records that came while it
  // was idle (session tickets, a close_notify) are read now; none that holds
  // data, and no close.
  bool still_open();

  // Why the last operation failed, in words that name TLS ("SSL ...") or the
  // socket ("Recv failure: ...", "Send failure: ..."), and whether the
  // certificate was what failed.
  const std::string& failure() const { return failure_; }
  bool certificate_failed() const { return certificate_failed_; }
  // Bytes the socket took so far, records and handshake included.
  std::size_t bytes_sent() const { return bytes_sent_; }

 private:
  friend struct TlsBio;
  enum class Io {
    kDone,       // the call did its work (bytes moved, handshake done)
    kWantRead,   // call again once the socket is readable
    kWantWrite,  // call again once the socket is writable
    kClosed,     // the peer closed the connection
    kFailed,     // failure()
  };

  // One attempt at a time, the wait for the socket between attempts; the
  // outcome posted when it came at the first attempt. `Sized`: the
  // completion tells the bytes moved.
  template <bool Sized, class Step>
  struct Op {
    TlsStream& stream;
    Step step;
    bool waited = false;      // the outcome comes after a wait, not in the starting call
    bool read_ready = false;  // a wait for the socket to be readable just ended
    bool wait_first = false;  // wait for the socket before the first attempt

    template <class Self>
    static void complete(Self& self, boost::system::error_code ec, std::size_t n) {
      if constexpr (Sized) {
        self.complete(ec, n);
      } else {
        (void)n;
        self.complete(ec);
      }
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (ec) return complete(self, ec, 0);
      if (wait_first) {
        wait_first = false;
        waited = read_ready = true;
        return stream.next_.socket().async_wait(boost::asio::socket_base::wait_read,
                                                std::move(self));
      }
      if (read_ready) stream.socket_readable_ = true;
      std::size_t n = 0;
      const Io io = step(stream, n);
      if (io == Io::kWantRead || io == Io::kWantWrite) {
        waited = true;
        read_ready = io == Io::kWantRead;
        return stream.next_.socket().async_wait(
            read_ready ? boost::asio::socket_base::wait_read : boost::asio::socket_base::wait_write,
            std::move(self));
      }
      ec = io == Io::kDone     ? boost::system::error_code()
           : io == Io::kClosed ? boost::system::error_code(boost::asio::error::eof)
                               : boost::system::error_code(1, tls_category());
      if (waited) return complete(self, ec, n);
      boost::asio::post(stream.get_executor(),
                        [self = std::move(self), ec, n]() mutable { complete(self, ec, n); });
    }
  };

  template <class Buffers>
  std::string_view gather(const Buffers& buffers) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
    if (it == end) return {};
    const boost::asio::const_buffer first(*it);
    if (std::next(it) == end || first.size() >= kRecord)
      return {static_cast<const char*>(first.data()), std::min(first.size(), kRecord)};
    gathered_.resize(std::min(boost::asio::buffer_size(buffers), kRecord));
    const std::size_t n = boost::asio::buffer_copy(
        boost::asio::mutable_buffer(gathered_.data(), gathered_.size()), buffers);
    return {gathered_.data(), n};
  }

  // Whether a read may find something without waiting: the socket may hold
  // bytes, or OpenSSL does.
  bool can_read_now() const;
  Io handshake();
  Io read(char* into, std::size_t size, std::size_t& got);
  Io write(const char* from, std::size_t size, std::size_t& put);
  Io outcome(int rc, bool handshaking);

  static constexpr std::size_t kRecord = 16 * 1024;

  TcpStream& next_;
  TlsSessions& sessions_;
  std::string key_;
  SSL* ssl_ = nullptr;
  std::string failure_;
  bool certificate_failed_ = false;
  std::string socket_error_;  // the BIO's, for the call under way
  bool sending_ = false;      // the BIO's failing call was a send
  // The BIO reads the socket only while it may hold bytes: not after a read
  // found it empty, until a wait says it is readable again.
  bool socket_readable_ = true;
  std::size_t bytes_sent_ = 0;
  std::string gathered_;  // a write of several buffers, as one
};

}  // namespace lumenhold::net::internal
