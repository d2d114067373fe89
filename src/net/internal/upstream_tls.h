// TLS of the upstream client, done by OpenSSL: one context per client
// (certificates verified against the system's store, or the file named by
// LUMENHOLD_CA_FILE; TLS 1.2 at least; record buffers let go while a
// connection is idle), and a small glue that has OpenSSL read and write a
// connected non-blocking Asio socket through a BIO of its own (sends never
// raise SIGPIPE), so that waiting for the socket stays with the reactor and
// a connection holds no buffers but OpenSSL's.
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

#include <boost/asio/ip/tcp.hpp>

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

// One TLS connection over a connected, non-blocking socket that outlives it.
class TlsStream {
 public:
  enum class Io {
    kDone,       // the call did its work (bytes moved, handshake done)
    kWantRead,   // call again once the socket is readable
    kWantWrite,  // call again once the socket is writable
    kClosed,     // the peer closed the connection
    kFailed,     // failure()
  };

  // Verifies the upstream's certificate for `host` (a name, or an IP
  // address as written), sends it as SNI when it is a name, and resumes the
  // session `sessions` holds for `key`, keeping the next one there.
  TlsStream(const TlsContext& context, boost::asio::ip::tcp::socket& socket, std::string_view host,
            TlsSessions& sessions, std::string key);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Io handshake();
  Io read(char* into, std::size_t size, std::size_t& got);
  Io write(const char* from, std::size_t size, std::size_t& put);

  // Why the last call failed, in words that name TLS ("SSL ...") or the
  // socket ("Recv failure: ...", "Send failure: ...").
  const std::string& failure() const { return failure_; }
  // Bytes the stream read and holds, not yet handed out.
  bool pending() const;
  // Bytes the socket took so far, records and handshake included.
  std::size_t bytes_sent() const { return bytes_sent_; }

 private:
  friend struct TlsBio;
  Io outcome(int rc, bool handshaking);

  boost::asio::ip::tcp::socket& socket_;
  TlsSessions& sessions_;
  std::string key_;
  SSL* ssl_ = nullptr;
  std::string failure_;
  std::string socket_error_;  // the BIO's, for the call under way
  bool sending_ = false;      // the BIO's failing call was a send
  std::size_t bytes_sent_ = 0;
};

}  // namespace lumenhold::net::internal
