/*
 * Runs the two proxy handshakes as chains of asynchronous steps on a stream that is already
 * connected to the proxy. Each tunnel is a shared object kept alive by the handler of its pending
 * operation, and its buffers are members because Asio uses them until that handler runs. One
 * operation is under way at a time, and the chain stops at the first failure or at success, where
 * end() hands the result to the caller's callback. The stream is only borrowed and must outlive
 * the exchange.
 */
#include "net/internal/tunnels.h"

#include <array>
#include <memory>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net/internal/socks5.h"

namespace lumenhold::net::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Used twice: as the most the buffer may hold and as the parser's limit for the head.
constexpr std::size_t kAnswerLimit = 64 * 1024;

// One request and one answer: start() writes the CONNECT, read_answer() reads the head, answered()
// judges it. Whichever step finishes the chain returns through end(), so the callback runs once.
class ConnectTunnel final : public std::enable_shared_from_this<ConnectTunnel> {
 public:
  ConnectTunnel(TcpStream& stream, TunnelDone done)
      : stream_(stream), buffer_(kAnswerLimit), done_(std::move(done)) {}

  // `target`, `proxy` and `agent` are read only before the write starts, and the request keeps its
  // own copies, so they need not outlive this call. A host with a colon is an IPv6 address and
  // gets its brackets back: 2001:db8::1 with port 443 becomes [2001:db8::1]:443.
  void start(const UpstreamTarget& target, const ProxySetting& proxy, std::string_view agent) {
    std::string authority =
        target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    authority.append(":").append(std::to_string(target.port));
    request_.method(http::verb::connect);
    request_.target(authority);
    request_.version(11);
    request_.set(http::field::host, authority);
    request_.set(http::field::user_agent, beast::string_view(agent.data(), agent.size()));
    if (!proxy.authorization.empty())
      request_.set(http::field::proxy_authorization, proxy.authorization);
    request_.set("Proxy-Connection", "Keep-Alive");
    // A tunnel's answer has no body, whatever its head says.
    parser_.skip(true);
    parser_.header_limit(kAnswerLimit);
    http::async_write(stream_, request_,
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec)
                          return self->end(Err(ErrorKind::kProxy, "Send failure: " + ec.message()));
                        self->read_answer();
                      });
  }

 private:
  void read_answer() {
    http::async_read_header(
        stream_, buffer_, parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->answered(ec); });
  }

  void answered(const error_code& ec) {
    if (ec) return end(Err(ErrorKind::kProxy, "Proxy CONNECT aborted"));
    const unsigned status = parser_.get().result_int();
    // An interim 1xx counts as a refusal too, since just one head is read.
    if (status < 200 || status >= 300) {
      std::string text =
          "Received HTTP code " + std::to_string(status) + " from proxy after CONNECT";
      // Kept apart so that the caller can tell missing or wrong credentials from other refusals.
      if (status == 407) return end(Err(ErrorKind::kProxyLogin, std::move(text)));
      return end(Err(ErrorKind::kProxy, std::move(text),
                     "the proxy refused: HTTP " + std::to_string(status)));
    }
    // Nothing comes before the client speaks through the tunnel.
    if (buffer_.size() != 0) return end(Err(ErrorKind::kProxy, "Proxy CONNECT aborted"));
    // The buffer is empty here, so no byte meant for the next user of the stream stays behind in
    // this object.
    end(Ok());
  }

  // The callback is moved into a local, so what it holds is released when this returns, not when
  // the last handler lets go of the tunnel.
  void end(Status result) {
    auto done = std::move(done_);
    done(std::move(result));
  }

  TcpStream& stream_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::empty_body> parser_;
  TunnelDone done_;
};

// A small state machine: awaited_ names the answer that is due, send() writes wire_ and then
// reads, and answered() either reads on, ends, or prepares the next message. Host and authority
// are owned, but proxy_ is a reference that is read again at the login step, so the setting must
// live until the callback runs.
class Socks5Tunnel final : public std::enable_shared_from_this<Socks5Tunnel> {
 public:
  Socks5Tunnel(TcpStream& stream, const ProxySetting& proxy, std::string host, std::uint16_t port,
               std::string authority, TunnelDone done)
      : stream_(stream),
        proxy_(proxy),
        host_(std::move(host)),
        port_(port),
        authority_(std::move(authority)),
        done_(std::move(done)) {}

  void start() {
    write_socks5_greeting(wire_, proxy_.login);
    // Must agree with the greeting just written: the reader accepts the login method only under
    // kMethodOrLogin.
    awaited_ = proxy_.login ? Socks5Awaited::kMethodOrLogin : Socks5Awaited::kMethod;
    send();
  }

 private:
  void send() {
    asio::async_write(
        stream_, asio::buffer(wire_),
        [self = shared_from_this()](const error_code& ec, std::size_t) {
          if (ec)
            return self->end(
                Err(ErrorKind::kProxy,
                    "SOCKS5: connection to proxy failed (Send failure: " + ec.message() + ")"));
          // Each answer is read from the start of in_, so the count goes back to zero before the
          // first read of each.
          self->got_ = 0;
          self->read();
        });
  }

  // An answer in progress is shorter than the room.
  void read() {
    stream_.async_read_some(
        asio::buffer(in_.data() + got_, in_.size() - got_),
        [self = shared_from_this()](const error_code& ec, std::size_t n) {
          // Bytes are counted before the error is looked at; an error counts only when nothing
          // came with it, so an answer that arrived together with the close is still judged.
          self->got_ += n;
          if (n == 0 && ec == asio::error::eof)
            return self->end(Err(ErrorKind::kProxy, "SOCKS5: connection to proxy closed"));
          if (n == 0 && ec)
            return self->end(
                Err(ErrorKind::kProxy,
                    "SOCKS5: connection to proxy failed (Recv failure: " + ec.message() + ")"));
          self->answered();
        });
  }

  void answered() {
    const Socks5Answer answer =
        read_socks5_answer(awaited_, std::string_view(in_.data(), got_), authority_);
    if (answer.step == Socks5Answer::Step::kMore) return read();
    if (answer.step == Socks5Answer::Step::kRefused) {
      // Only a refused CONNECT carries a code, so the greeting's and the login's refusals go on to
      // the return below.
      if (answer.code != 0)
        return end(Err(ErrorKind::kProxy, answer.refusal,
                       "the proxy refused: " + socks5_reply_words(answer.code)));
      return end(
          Err(answer.credentials ? ErrorKind::kProxyLogin : ErrorKind::kProxy, answer.refusal));
    }
    // Nothing was asked for past the answer: a proxy that sends more is not
    // followed.
    if (answer.size != got_)
      return end(Err(ErrorKind::kProxy, "SOCKS5: the proxy sent more than its answer"));
    Status written = Ok();
    switch (awaited_) {
      case Socks5Awaited::kMethod:
      case Socks5Awaited::kMethodOrLogin:
        // With login chosen the order is greeting, login, CONNECT. With no authentication the case
        // falls through and the CONNECT follows the greeting at once.
        if (answer.method == kSocks5Login) {
          written = write_socks5_login(wire_, proxy_.user, proxy_.password);
          awaited_ = Socks5Awaited::kLogin;
          break;
        }
        [[fallthrough]];
      case Socks5Awaited::kLogin:
        written = write_socks5_connect(wire_, host_, port_);
        // Set before send(), so that the next answer is read as the reply to this message.
        awaited_ = Socks5Awaited::kConnect;
        break;
      case Socks5Awaited::kConnect:
        // The tunnel is open: from here on the connection is the target's.
        return end(Ok());
    }
    // wire_ may hold an incomplete message at this point, so the exchange ends before send().
    if (!written) return end(written.failure().reworded(written.error()));
    send();
  }

  void end(Status result) {
    auto done = std::move(done_);
    done(std::move(result));
  }

  TcpStream& stream_;
  const ProxySetting& proxy_;
  std::string host_;
  std::uint16_t port_;
  std::string authority_;
  TunnelDone done_;
  std::string wire_;
  // Room for the longest answer, 262 bytes. kMore comes only with fewer than that, so read() has
  // at least one byte of space to offer.
  std::array<char, kSocks5LongestAnswer> in_{};
  std::size_t got_ = 0;
  Socks5Awaited awaited_ = Socks5Awaited::kMethod;
};

}  // namespace

// Returns once the first write is started. The shared pointer made here goes at the end of the
// statement; from then on the handler's copy holds the tunnel, which is why it has to be created
// by make_shared before start() calls shared_from_this().
void open_connect_tunnel(TcpStream& stream, const UpstreamTarget& target, const ProxySetting& proxy,
                         std::string_view agent, TunnelDone done) {
  std::make_shared<ConnectTunnel>(stream, std::move(done))->start(target, proxy, agent);
}

void open_socks5_tunnel(TcpStream& stream, const ProxySetting& proxy, std::string host,
                        std::uint16_t port, std::string authority, TunnelDone done) {
  std::make_shared<Socks5Tunnel>(stream, proxy, std::move(host), port, std::move(authority),
                                 std::move(done))
      ->start();
}

}  // namespace lumenhold::net::internal
