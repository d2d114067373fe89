/*
 * Runs a client's TLS connection with OpenSSL on top of a non-blocking socket. OpenSSL calls into
 * TlsBio, which moves bytes to and from the socket and leaves its result in the stream's flags and
 * socket error; outcome() then turns OpenSSL's return code and those fields into one Io value that
 * tells the caller to wait, stop or fail. The handshake has to be done before data is read or
 * written. Sessions reach TlsSessions through a callback that OpenSSL makes during these calls,
 * and the constructor offers the kept one to the next connection with the same key.
 */
#include "net/internal/upstream_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace lumenhold::net::internal {

namespace asio = boost::asio;

namespace {

// Takes the oldest queued error, the first thing that went wrong, and drops the rest so that they
// can't be blamed on a later call. `fallback` serves when the queue is empty.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

class TlsCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "lumenhold.tls"; }
  std::string message(int) const override { return "TLS failure"; }
};

}  // namespace

const boost::system::error_category& tls_category() {
  static const TlsCategory category;
  return category;
}

// The BIO that moves OpenSSL's records through the socket, and the session
// callback: both reach the stream through its pointer.
struct TlsBio {
  static TlsStream* stream(BIO* bio) { return static_cast<TlsStream*>(BIO_get_data(bio)); }

  // Reports a full socket as a retry, which outcome() sees as kWantWrite. That depends on the
  // socket being in non-blocking mode, since write_some would otherwise wait here.
  static int write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    TlsStream* s = stream(bio);
    boost::system::error_code ec;
    const std::size_t n =
        s->next_.socket().write_some(asio::const_buffer(data, static_cast<std::size_t>(size)), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      BIO_set_retry_write(bio);
      return -1;
    }
    if (ec) {
      s->sending_ = true;
      s->socket_error_ = ec.message();
      return -1;
    }
    s->bytes_sent_ += n;
    return static_cast<int>(n);
  }

  static int read(BIO* bio, char* into, int size) {
    BIO_clear_retry_flags(bio);
    TlsStream* s = stream(bio);
    // Answers "retry" without a system call while the socket is known to be empty; Op sets the
    // flag again after its wait for readability.
    if (!s->socket_readable_) {
      BIO_set_retry_read(bio);
      return -1;
    }
    boost::system::error_code ec;
    const std::size_t n =
        s->next_.socket().read_some(asio::mutable_buffer(into, static_cast<std::size_t>(size)), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      s->socket_readable_ = false;
      BIO_set_retry_read(bio);
      return -1;
    }
    // Zero without a retry flag tells OpenSSL the input ended. The socket error stays empty, so
    // outcome() does not call it a receive failure.
    if (ec == asio::error::eof) return 0;
    if (ec) {
      s->sending_ = false;
      s->socket_error_ = ec.message();
      return -1;
    }
    // A short read emptied the socket.
    if (n < static_cast<std::size_t>(size)) s->socket_readable_ = false;
    return static_cast<int>(n);
  }

  // Nothing is buffered here, so a flush has succeeded at once; answering 0 to it would keep the
  // handshake from going on.
  static long ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static const BIO_METHOD* method() {
    static BIO_METHOD* const m = [] {
      BIO_METHOD* made =
          BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumenhold upstream socket");
      BIO_meth_set_write(made, &TlsBio::write);
      BIO_meth_set_read(made, &TlsBio::read);
      BIO_meth_set_ctrl(made, &TlsBio::ctrl);
      BIO_meth_set_create(made, &TlsBio::create);
      return made;
    }();
    return m;
  }

  // Returning 1 takes over the reference OpenSSL passes in, which keep() then owns; returning 0
  // leaves it for OpenSSL to release. With TLS 1.3 this runs during later reads, as tickets come
  // after the handshake.
  static int new_session(SSL* ssl, SSL_SESSION* session) {
    auto* s = static_cast<TlsStream*>(SSL_get_app_data(ssl));
    if (s == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
    s->sessions_.keep(s->key_, session);
    return 1;
  }
};

TlsSessions::~TlsSessions() {
  for (auto& [key, session] : sessions_) SSL_SESSION_free(session);
}

SSL_SESSION* TlsSessions::find(const std::string& key) const {
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second;
}

void TlsSessions::keep(const std::string& key, SSL_SESSION* session) {
  auto [it, added] = sessions_.try_emplace(key, session);
  if (!added) {
    // Each entry owns one reference, so the old one is released before its pointer is overwritten.
    SSL_SESSION_free(it->second);
    it->second = session;
  }
}

void TlsSessions::forget(const std::string& key) {
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return;
  SSL_SESSION_free(it->second);
  sessions_.erase(it);
}

Result<std::shared_ptr<TlsContext>> TlsContext::make(const std::string& ca_file) {
  // Errors left by earlier calls on this thread would otherwise end up in the message of a failure
  // below.
  ERR_clear_error();
  std::shared_ptr<TlsContext> context(new TlsContext());
  context->ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX* ctx = context->ctx_;
  if (ctx == nullptr) return Err(ErrorKind::kTls, "SSL: " + openssl_error("no TLS context"));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Idle connections hold no record buffers; a record may be written from
  // wherever the request's bytes are.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A close without close_notify ends the reply as a plain close does; the
  // reply's framing tells a cut one.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
  // Sessions go only to the callback, not into the context's own cache, so TlsSessions alone
  // decides which are kept.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, &TlsBio::new_session);
  // ALPN's wire format puts a length byte before each name: 8 for the eight characters of
  // "http/1.1".
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  const int loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                     : SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  if (loaded != 1)
    return Err(ErrorKind::kTls, "SSL: " + openssl_error("the certificate store could not be read"));
  return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

TlsStream::TlsStream(const TlsContext& context, TcpStream& next, std::string_view host,
                     TlsSessions& sessions, std::string key)
    : next_(next), sessions_(sessions), key_(std::move(key)) {
  ssl_ = SSL_new(context.get());
  // A constructor has no result to return, so the null `ssl_` is reported by handshake().
  if (ssl_ == nullptr) return;
  BIO* bio = BIO_new(TlsBio::method());
  BIO_set_data(bio, this);
  // The one BIO serves both directions, and SSL_set_bio takes over its single reference; SSL_free
  // releases it with the connection.
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_app_data(ssl_, this);
  const std::string name(host);
  boost::system::error_code not_ip;
  asio::ip::make_address(name, not_ip);
  // An address is matched against the certificate's IP entries and gets no SNI, which carries only
  // DNS names. For a name, a wildcard must be a whole label: "*.example.com" can match,
  // "w*.example.com" can't.
  if (!not_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl_, name.c_str());
  }
  // SSL_set_session takes a reference of its own, so a later forget() or keep() for this key does
  // not disturb this connection.
  if (SSL_SESSION* session = sessions_.find(key_)) SSL_set_session(ssl_, session);
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

// SSL_get_error must come first, because it looks at the error queue that later steps empty. A
// socket error is then preferred to OpenSSL's text, as it names the actual cause.
TlsStream::Io TlsStream::outcome(int rc, bool handshaking) {
  const int error = SSL_get_error(ssl_, rc);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return Io::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Io::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      if (!handshaking) return Io::kClosed;
      failure_ = "SSL connect error: the connection closed in the TLS handshake";
      return Io::kFailed;
    default:
      break;
  }
  if (!socket_error_.empty()) {
    failure_ = (sending_ ? "Send failure: " : "Recv failure: ") + socket_error_;
    ERR_clear_error();
    return Io::kFailed;
  }
  if (handshaking) {
    const long verified = SSL_get_verify_result(ssl_);
    if (verified != X509_V_OK) {
      failure_ = std::string("SSL certificate problem: ") +
                 X509_verify_cert_error_string(static_cast<int>(verified));
      certificate_failed_ = true;
      ERR_clear_error();
      // The next connection for this key then starts with a full handshake instead of offering the
      // same session again.
      sessions_.forget(key_);
      return Io::kFailed;
    }
    failure_ = "SSL connect error: " + openssl_error("the TLS handshake failed");
    sessions_.forget(key_);
    return Io::kFailed;
  }
  // With the unexpected end taken as a close, a bare syscall error with
  // nothing queued is the peer's close too.
  if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return Io::kClosed;
  failure_ = "SSL read or write error: " + openssl_error("the TLS connection failed");
  return Io::kFailed;
}

TlsStream::Io TlsStream::handshake() {
  if (ssl_ == nullptr) {
    failure_ = "SSL: " + openssl_error("no TLS connection");
    return Io::kFailed;
  }
  // SSL_get_error is reliable only if the queue was empty before the call it judges, so each
  // operation clears it first, along with the previous socket error.
  ERR_clear_error();
  socket_error_.clear();
  const int rc = SSL_do_handshake(ssl_);
  if (rc == 1) return Io::kDone;
  return outcome(rc, true);
}

TlsStream::Io TlsStream::read(char* into, std::size_t size, std::size_t& got) {
  got = 0;
  ERR_clear_error();
  socket_error_.clear();
  const int rc = SSL_read_ex(ssl_, into, size, &got);
  if (rc == 1) return Io::kDone;
  return outcome(rc, false);
}

TlsStream::Io TlsStream::write(const char* from, std::size_t size, std::size_t& put) {
  put = 0;
  // gather() gives an empty view when no buffer holds bytes; that completes with 0 bytes and never
  // reaches OpenSSL.
  if (size == 0) return Io::kDone;
  ERR_clear_error();
  socket_error_.clear();
  const int rc = SSL_write_ex(ssl_, from, size, &put);
  if (rc == 1) {
    // What a gathered write kept is not needed past it.
    if (gathered_.capacity() > 4096) std::string().swap(gathered_);
    return Io::kDone;
  }
  return outcome(rc, false);
}

bool TlsStream::can_read_now() const {
  return socket_readable_ || ssl_ == nullptr || SSL_has_pending(ssl_) == 1;
}

bool TlsStream::still_open() {
  // The last read usually left this false, and the BIO would then report an empty socket without
  // looking, hiding a close that came while idle.
  socket_readable_ = true;
  char scratch[512];
  std::size_t got = 0;
  // Only "nothing to read yet" counts as open. Data that does arrive is lost in `scratch`, so
  // after false the connection must not be used again.
  return read(scratch, sizeof scratch, got) == Io::kWantRead;
}

}  // namespace lumenhold::net::internal
