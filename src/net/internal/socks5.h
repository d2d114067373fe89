// The SOCKS5 exchange that opens a tunnel through a proxy (RFC 1928, with
// RFC 1929's user name and password), written and read without sockets: the
// upstream client writes each request, then hands the bytes the proxy sent
// so far to read_socks5_answer until it says done or refused. Refusals are
// in libcurl's words and never quote what the proxy sent but its codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::net::internal {

inline constexpr std::uint8_t kSocks5NoAuth = 0x00;
inline constexpr std::uint8_t kSocks5Login = 0x02;
// The longest answer: a CONNECT answer whose bound address is a 255-byte name.
inline constexpr std::size_t kSocks5LongestAnswer = 4 + 1 + 255 + 2;

// Offers "no authentication" and, with `login`, user name and password.
void write_socks5_greeting(std::string& out, bool login);

// The RFC 1929 request. Error: "Excessive user name length for proxy auth",
// "Excessive password length for proxy auth" (more than 255 bytes).
Status write_socks5_login(std::string& out, std::string_view user, std::string_view password);

// A CONNECT to `host` (an IP address as written, IPv6 without brackets, goes
// as an address; anything else as a name for the proxy to resolve). Error:
// "SOCKS5: the host name is too long for the proxy ({N} bytes)".
Status write_socks5_connect(std::string& out, std::string_view host, std::uint16_t port);

// Which answer the client waits for.
enum class Socks5Awaited : std::uint8_t {
  kMethod,         // to a greeting that offered no authentication only
  kMethodOrLogin,  // to one that offered user name and password too
  kLogin,          // to the user name and password
  kConnect,        // to the CONNECT
};

struct Socks5Answer {
  enum class Step : std::uint8_t { kMore, kDone, kRefused };
  Step step = Step::kMore;
  std::size_t size = 0;     // kDone: the bytes the answer took (the bound address's included)
  std::uint8_t method = 0;  // kDone, to a greeting: kSocks5NoAuth or kSocks5Login
  int code = 0;             // kRefused, to a CONNECT: the proxy's reply code (0 otherwise)
  std::string refusal;      // kRefused
  // kRefused for the credentials: none acceptable, or the login rejected.
  bool credentials = false;
};

// Reads the answer at the start of `bytes` (what came so far; bytes past
// the answer are left to the caller). `target` ("host:port") only names the
// host in a refused CONNECT: "Can't complete SOCKS5 connection to
// {target}. ({code})". kMore only while fewer than kSocks5LongestAnswer
// bytes are there.
Socks5Answer read_socks5_answer(Socks5Awaited awaited, std::string_view bytes,
                                std::string_view target);

// What a CONNECT reply code means, in RFC 1928's words ("host
// unreachable"); "reply code {N}" for a code it gives none.
std::string socks5_reply_words(int code);

}  // namespace lumenhold::net::internal
