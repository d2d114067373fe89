/*
 * Builds the client's SOCKS5 messages into a caller's string and reads the proxy's answers from
 * the bytes that have come, without I/O or state kept between calls. A default Socks5Answer means
 * kMore: the caller keeps its bytes, adds new ones and passes the whole run again, since reading
 * starts over at the first byte. Each field is judged once the bytes it needs are there, so a
 * refusal does not wait for the rest of an answer. Writers replace what the string held, so one
 * buffer can serve the whole exchange.
 */
#include "net/internal/socks5.h"

#include <iterator>

#include <boost/asio/ip/address.hpp>

namespace lumenhold::net::internal {

namespace {

constexpr char kVersion = 0x05;
constexpr std::uint8_t kRefusedAll = 0xFF;

// The cast matters where char is signed: a length byte of 200 would otherwise read as -56, and
// 0xFF would not equal kRefusedAll. The caller checks that `i` is in range.
std::uint8_t byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

Socks5Answer refused(std::string text, int code = 0) {
  Socks5Answer a;
  a.step = Socks5Answer::Step::kRefused;
  a.code = code;
  a.refusal = std::move(text);
  return a;
}

// Sets the flag by which the tunnel reports kProxyLogin instead of kProxy.
Socks5Answer refused_credentials(std::string text) {
  Socks5Answer a = refused(std::move(text));
  a.credentials = true;
  return a;
}

Socks5Answer done(std::size_t size, std::uint8_t method = 0) {
  Socks5Answer a;
  a.step = Socks5Answer::Step::kDone;
  a.size = size;
  a.method = method;
  return a;
}

// The version is judged on the first byte alone, so a server that speaks something else is refused
// without waiting for a second byte.
Socks5Answer read_method(bool login_offered, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes[0] != kVersion) return refused("Received invalid version in initial SOCKS5 response.");
  if (bytes.size() < 2) return {};
  const std::uint8_t method = byte_at(bytes, 1);
  // Login counts only if it was offered; a proxy that picks it unasked falls through to the longer
  // refusal below.
  if (method == kSocks5NoAuth || (method == kSocks5Login && login_offered)) return done(2, method);
  if (method == kRefusedAll) return refused_credentials("No authentication method was acceptable.");
  if (method == kSocks5Login)
    return refused_credentials(
        "No authentication method was acceptable. (It is quite likely that the SOCKS5 server "
        "wanted a username/password, since none was supplied to the server on this "
        "connection.)");
  return refused("Undocumented SOCKS5 mode attempted to be used by server.");
}

Socks5Answer read_login(std::string_view bytes) {
  // Both bytes are awaited although only the second decides, because the refusal quotes both.
  if (bytes.size() < 2) return {};
  // As libcurl, only the status counts: some proxies answer with version 5.
  if (byte_at(bytes, 1) != 0)
    return refused_credentials("User was rejected by the SOCKS5 server (" +
                               std::to_string(byte_at(bytes, 0)) + " " +
                               std::to_string(byte_at(bytes, 1)) + ").");
  return done(2);
}

Socks5Answer read_connect(std::string_view bytes, std::string_view target) {
  if (bytes.empty()) return {};
  if (bytes[0] != kVersion) return refused("SOCKS5 reply has wrong version, version should be 5.");
  if (bytes.size() < 2) return {};
  // Comes before the length checks, so a proxy that sends just the version and a failure code
  // still has its code reported.
  if (const int code = byte_at(bytes, 1); code != 0)
    return refused("Can't complete SOCKS5 connection to " + std::string(target) + ". (" +
                       std::to_string(code) + ")",
                   code);
  if (bytes.size() < 4) return {};
  // The whole answer's length: 4 bytes up to the address type, the address, and 2 for the port.
  // That makes 10 for IPv4, 22 for IPv6, and 4 + 1 + 11 + 2 = 18 for an 11-byte name.
  std::size_t size = 0;
  switch (byte_at(bytes, 3)) {
    case 0x01:
      size = 4 + 4 + 2;
      break;
    case 0x04:
      size = 4 + 16 + 2;
      break;
    case 0x03:
      // The name's length byte has to be there before it is read.
      if (bytes.size() < 5) return {};
      size = 4 + 1 + std::size_t{byte_at(bytes, 4)} + 2;
      break;
    default:
      return refused("SOCKS5 reply has wrong address type.");
  }
  if (bytes.size() < size) return {};
  return done(size);
}

}  // namespace

void write_socks5_greeting(std::string& out, bool login) {
  // Version, number of methods, then the methods: 05 01 00 without login, 05 02 00 02 with it. The
  // count must agree with the push_back below.
  out.assign({kVersion, static_cast<char>(login ? 2 : 1), static_cast<char>(kSocks5NoAuth)});
  if (login) out.push_back(static_cast<char>(kSocks5Login));
}

// Each length goes out as one byte, hence the limit of 255. Both are checked before `out` is
// touched, so a failure leaves it as it was. User "ab" with password "xyz" gives 01 02 'a' 'b' 03
// 'x' 'y' 'z'.
Status write_socks5_login(std::string& out, std::string_view user, std::string_view password) {
  if (user.size() > 255)
    return Err(ErrorKind::kProxyLogin, "Excessive user name length for proxy auth");
  if (password.size() > 255)
    return Err(ErrorKind::kProxyLogin, "Excessive password length for proxy auth");
  out.assign(1, 0x01);
  out.push_back(static_cast<char>(user.size()));
  out.append(user);
  out.push_back(static_cast<char>(password.size()));
  out.append(password);
  return Ok();
}

// On failure `out` already holds the first three bytes, so it must not be sent.
Status write_socks5_connect(std::string& out, std::string_view host, std::uint16_t port) {
  out.assign({kVersion, 0x01, 0x00});
  boost::system::error_code not_ip;
  // The error_code overload does not throw; an error here just means that the host is a name.
  const auto address = boost::asio::ip::make_address(std::string(host), not_ip);
  if (!not_ip && address.is_v4()) {
    out.push_back(0x01);
    for (const auto b : address.to_v4().to_bytes()) out.push_back(static_cast<char>(b));
  } else if (!not_ip) {
    out.push_back(0x04);
    for (const auto b : address.to_v6().to_bytes()) out.push_back(static_cast<char>(b));
  } else {
    if (host.size() > 255)
      return Err(ErrorKind::kProxy, "SOCKS5: the host name is too long for the proxy (" +
                                        std::to_string(host.size()) + " bytes)");
    out.push_back(0x03);
    out.push_back(static_cast<char>(host.size()));
    out.append(host);
  }
  // High byte first, as the protocol wants: port 443 goes out as 01 BB.
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
  return Ok();
}

Socks5Answer read_socks5_answer(Socks5Awaited awaited, std::string_view bytes,
                                std::string_view target) {
  switch (awaited) {
    case Socks5Awaited::kMethod:
      return read_method(false, bytes);
    case Socks5Awaited::kMethodOrLogin:
      return read_method(true, bytes);
    case Socks5Awaited::kLogin:
      return read_login(bytes);
    case Socks5Awaited::kConnect:
      return read_connect(bytes, target);
  }
  // Reached only with a value outside the enumeration, as each enumerator returns above.
  return refused("SOCKS5: unknown answer awaited");
}

std::string socks5_reply_words(int code) {
  static constexpr const char* kWords[] = {"succeeded",
                                           "general SOCKS server failure",
                                           "connection not allowed by ruleset",
                                           "network unreachable",
                                           "host unreachable",
                                           "connection refused",
                                           "TTL expired",
                                           "command not supported",
                                           "address type not supported"};
  // Code 0 is left out as well, so 5 gives "connection refused" while 0 and 9 give "reply code 0"
  // and "reply code 9".
  if (code > 0 && code < static_cast<int>(std::size(kWords))) return kWords[code];
  return "reply code " + std::to_string(code);
}

}  // namespace lumenhold::net::internal
