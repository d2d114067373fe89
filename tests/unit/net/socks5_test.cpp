// The SOCKS5 exchange without sockets: the answers a proxy may send, read
// whole and byte by byte; the requests as they go on the wire; the proxy
// URLs the client takes.
#include "net/internal/socks5.h"

#include <gtest/gtest.h>

#include <string>

#include "net/internal/upstream_target.h"

namespace lumenhold::net::internal {
namespace {

using namespace std::string_literals;
using Step = Socks5Answer::Step;

constexpr const char* kTarget = "api.example:443";

struct AnswerCase {
  const char* what;
  Socks5Awaited awaited;
  std::string bytes;
  Step step;
  std::size_t size;  // kDone
  std::uint8_t method;
  int code;
  std::string refusal;
};

// The seeds of tests/fuzz/seeds/socks5_answer/ are these cases' bytes.
const AnswerCase kAnswers[] = {
    {"nothing yet", Socks5Awaited::kMethod, "", Step::kMore, 0, 0, 0, ""},
    {"no authentication chosen", Socks5Awaited::kMethod, "\x05\x00"s, Step::kDone, 2, 0, 0, ""},
    {"the version alone", Socks5Awaited::kMethod, "\x05", Step::kMore, 0, 0, 0, ""},
    {"bytes past the answer are the caller's", Socks5Awaited::kMethod, "\x05\x00\x05"s, Step::kDone,
     2, 0, 0, ""},
    {"a SOCKS4 answer", Socks5Awaited::kMethod, "\x04", Step::kRefused, 0, 0, 0,
     "Received invalid version in initial SOCKS5 response."},
    {"no method acceptable", Socks5Awaited::kMethodOrLogin, "\x05\xff", Step::kRefused, 0, 0, 0,
     "No authentication method was acceptable."},
    {"a login the greeting did not offer", Socks5Awaited::kMethod, "\x05\x02", Step::kRefused, 0, 0,
     0,
     "No authentication method was acceptable. (It is quite likely that the SOCKS5 server wanted "
     "a username/password, since none was supplied to the server on this connection.)"},
    {"GSSAPI, never offered", Socks5Awaited::kMethodOrLogin, "\x05\x01", Step::kRefused, 0, 0, 0,
     "Undocumented SOCKS5 mode attempted to be used by server."},
    {"the login offered", Socks5Awaited::kMethodOrLogin, "\x05\x02", Step::kDone, 2, kSocks5Login,
     0, ""},
    {"no authentication though a login was offered", Socks5Awaited::kMethodOrLogin, "\x05\x00"s,
     Step::kDone, 2, kSocks5NoAuth, 0, ""},
    {"login taken", Socks5Awaited::kLogin, "\x01\x00"s, Step::kDone, 2, 0, 0, ""},
    {"login taken, version 5 in the answer", Socks5Awaited::kLogin, "\x05\x00"s, Step::kDone, 2, 0,
     0, ""},
    {"login answer in part", Socks5Awaited::kLogin, "\x01", Step::kMore, 0, 0, 0, ""},
    {"login refused", Socks5Awaited::kLogin, "\x01\x01", Step::kRefused, 0, 0, 0,
     "User was rejected by the SOCKS5 server (1 1)."},
    {"connected, bound to an IPv4 address", Socks5Awaited::kConnect,
     "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s, Step::kDone, 10, 0, 0, ""},
    {"IPv4 bound address short of its port", Socks5Awaited::kConnect,
     "\x05\x00\x00\x01\x7f\x00\x00\x01\x04"s, Step::kMore, 0, 0, 0, ""},
    {"connected, bound to an IPv6 address", Socks5Awaited::kConnect,
     "\x05\x00\x00\x04"s + std::string(15, '\0') + "\x01\x04\x38"s, Step::kDone, 22, 0, 0, ""},
    {"connected, bound to a name", Socks5Awaited::kConnect, "\x05\x00\x00\x03\x05proxy\x04\x38"s,
     Step::kDone, 12, 0, 0, ""},
    {"connected, bound to an empty name", Socks5Awaited::kConnect, "\x05\x00\x00\x03\x00\x00\x00"s,
     Step::kDone, 7, 0, 0, ""},
    {"the longest answer", Socks5Awaited::kConnect,
     "\x05\x00\x00\x03\xff"s + std::string(255, 'n') + "\x00\x50"s, Step::kDone,
     kSocks5LongestAnswer, 0, 0, ""},
    {"the name's length alone", Socks5Awaited::kConnect, "\x05\x00\x00\x03\xff"s, Step::kMore, 0, 0,
     0, ""},
    {"the host refused the connection", Socks5Awaited::kConnect, "\x05\x05", Step::kRefused, 0, 0,
     5, "Can't complete SOCKS5 connection to api.example:443. (5)"},
    {"not allowed, the whole answer there", Socks5Awaited::kConnect,
     "\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00"s, Step::kRefused, 0, 0, 2,
     "Can't complete SOCKS5 connection to api.example:443. (2)"},
    {"a CONNECT answer of another version", Socks5Awaited::kConnect, "\x00\x00"s, Step::kRefused, 0,
     0, 0, "SOCKS5 reply has wrong version, version should be 5."},
    {"an unknown address type", Socks5Awaited::kConnect, "\x05\x00\x00\x02"s, Step::kRefused, 0, 0,
     0, "SOCKS5 reply has wrong address type."},
    {"CONNECT answer before its address type", Socks5Awaited::kConnect, "\x05\x00\x00"s,
     Step::kMore, 0, 0, 0, ""},
};

TEST(Socks5AnswerTest, AnswersTable) {
  for (const auto& c : kAnswers) {
    const Socks5Answer a = read_socks5_answer(c.awaited, c.bytes, kTarget);
    EXPECT_EQ(a.step, c.step) << c.what;
    EXPECT_EQ(a.refusal, c.refusal) << c.what;
    EXPECT_EQ(a.code, c.code) << c.what;
    if (c.step == Step::kDone) {
      EXPECT_EQ(a.size, c.size) << c.what;
      EXPECT_EQ(a.method, c.method) << c.what;
    }
  }
}

// A refusal of the credentials (none acceptable, the login rejected) says
// so, for the failure's kind; no other answer does.
TEST(Socks5AnswerTest, CredentialRefusalsAreMarked) {
  for (const auto& c : kAnswers) {
    const Socks5Answer a = read_socks5_answer(c.awaited, c.bytes, kTarget);
    const bool credentials = c.refusal.starts_with("No authentication method was acceptable") ||
                             c.refusal.starts_with("User was rejected");
    EXPECT_EQ(a.credentials, credentials) << c.what;
  }
}

// A proxy's answer comes split anywhere: short of its end it is "more", and
// what is decided stays decided whatever follows.
TEST(Socks5AnswerTest, AnswersSplitAnywhereTable) {
  for (const auto& c : kAnswers) {
    if (c.step == Step::kMore) {
      EXPECT_LT(c.bytes.size(), kSocks5LongestAnswer) << c.what;
      continue;
    }
    const std::size_t end = c.step == Step::kDone ? c.size : c.bytes.size();
    for (std::size_t n = 0; n < end; ++n) {
      const auto a = read_socks5_answer(c.awaited, c.bytes.substr(0, n), kTarget);
      if (c.step == Step::kDone || a.step == Step::kMore) {
        EXPECT_EQ(a.step, Step::kMore) << c.what << ", " << n << " bytes";
      } else {
        EXPECT_EQ(a.refusal, c.refusal) << c.what << ", " << n << " bytes";
      }
    }
    const auto longer = read_socks5_answer(c.awaited, c.bytes + "\x05\x00\x00"s, kTarget);
    EXPECT_EQ(longer.step, c.step) << c.what;
    EXPECT_EQ(longer.refusal, c.refusal) << c.what;
    EXPECT_EQ(longer.size, c.step == Step::kDone ? c.size : 0u) << c.what;
  }
}

TEST(Socks5RequestTest, RequestsTable) {
  std::string out;
  write_socks5_greeting(out, false);
  EXPECT_EQ(out, "\x05\x01\x00"s);
  write_socks5_greeting(out, true);
  EXPECT_EQ(out, "\x05\x02\x00\x02"s);

  ASSERT_TRUE(write_socks5_login(out, "user", "p@ss").ok());
  EXPECT_EQ(out, "\x01\x04user\x04p@ss"s);
  ASSERT_TRUE(write_socks5_login(out, "user", "").ok());
  EXPECT_EQ(out, "\x01\x04user\x00"s);
  const auto long_user = write_socks5_login(out, std::string(256, 'u'), "p");
  ASSERT_FALSE(long_user.ok());
  EXPECT_EQ(long_user.error(), "Excessive user name length for proxy auth");
  const auto long_password = write_socks5_login(out, "u", std::string(256, 'p'));
  ASSERT_FALSE(long_password.ok());
  EXPECT_EQ(long_password.error(), "Excessive password length for proxy auth");

  const struct {
    const char* what;
    std::string host;
    std::uint16_t port;
    std::string wire;  // empty: refused
  } connects[] = {
      {"a name", "api.example", 443,
       "\x05\x01\x00\x03\x0b"
       "api.example\x01\xbb"s},
      {"an IPv4 address", "127.0.0.1", 80, "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s},
      {"an IPv6 address", "::1", 8443,
       "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x20\xfb"s},
      {"the longest name", std::string(255, 'h'), 1,
       "\x05\x01\x00\x03\xff"s + std::string(255, 'h') + "\x00\x01"s},
      {"a name too long", std::string(256, 'h'), 1, ""},
  };
  for (const auto& c : connects) {
    const auto written = write_socks5_connect(out, c.host, c.port);
    if (c.wire.empty()) {
      ASSERT_FALSE(written.ok()) << c.what;
      EXPECT_EQ(written.error(), "SOCKS5: the host name is too long for the proxy (256 bytes)");
      continue;
    }
    ASSERT_TRUE(written.ok()) << c.what;
    EXPECT_EQ(out, c.wire) << c.what;
  }
}

TEST(ProxySettingTest, ProxyUrlsTable) {
  using Kind = ProxySetting::Kind;
  const struct {
    const char* what;
    std::string url;
    Kind kind;
    std::string host;
    std::uint16_t port;
    bool login;
    std::string user;
    std::string password;
    std::string error;  // empty: taken
  } cases[] = {
      {"socks5 with a port", "socks5://127.0.0.1:7890", Kind::kSocks5, "127.0.0.1", 7890, false, "",
       "", ""},
      {"socks5h without one: 1080", "socks5h://proxy.example", Kind::kSocks5h, "proxy.example",
       1080, false, "", "", ""},
      {"credentials percent-decoded, IPv6 unbracketed", "socks5://us%3Aer:p%40ss@[::1]:1081",
       Kind::kSocks5, "::1", 1081, true, "us:er", "p@ss", ""},
      {"a user without a password", "socks5h://user@h:1", Kind::kSocks5h, "h", 1, true, "user", "",
       ""},
      {"http as before", "http://h:80", Kind::kHttp, "h", 80, false, "", "", ""},
      {"http without a scheme or port", "h", Kind::kHttp, "h", 1080, false, "", "", ""},
      {"socks4 refused", "socks4://h:1080", Kind::kHttp, "", 0, false, "", "",
       "Unsupported proxy scheme: socks4"},
      {"socks4a refused", "socks4a://h", Kind::kHttp, "", 0, false, "", "",
       "Unsupported proxy scheme: socks4a"},
      {"an https proxy refused", "https://user:secret@h:443", Kind::kHttp, "", 0, false, "", "",
       "Unsupported proxy scheme: https"},
      {"a user name past 255 bytes", "socks5://" + std::string(256, 'u') + ":pw@h", Kind::kSocks5,
       "", 0, false, "", "", "Excessive user name length for proxy auth"},
      {"a password past 255 bytes", "socks5://u:" + std::string(256, 'p') + "@h", Kind::kSocks5, "",
       0, false, "", "", "Excessive password length for proxy auth"},
  };
  for (const auto& c : cases) {
    const auto p = proxy_setting(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(p.ok()) << c.what;
      EXPECT_EQ(p.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.what << ": " << p.error();
    EXPECT_EQ(p->kind, c.kind) << c.what;
    EXPECT_EQ(p->host, c.host) << c.what;
    EXPECT_EQ(p->port, c.port) << c.what;
    EXPECT_EQ(p->login, c.login) << c.what;
    EXPECT_EQ(p->user, c.user) << c.what;
    EXPECT_EQ(p->password, c.password) << c.what;
    EXPECT_EQ(p->authorization, "") << c.what;
  }
}

}  // namespace
}  // namespace lumenhold::net::internal
