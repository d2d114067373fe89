// A failed send in the user's words: each kind says what went wrong and what
// to check, a detail in brackets; the client's own words go to the log only.
#include "net/failure_words.h"

#include <gtest/gtest.h>

#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::net {
namespace {

TEST(FailureWords, EachKindSaysWhatToCheckTable) {
  // The failure's third argument is the detail, given in the proxy row alone; it is the one part
  // of that failure's words that reaches the user, in brackets. The size limit and the cancel
  // already carry words meant for the user, so they come back unchanged.
  const struct {
    Error failure;
    const char* shown;
  } cases[] = {
      {Err(ErrorKind::kTimedOut, "Operation timed out after 15001 milliseconds"),
       "请求超时：请检查网络和代理设置，或稍后重试"},
      {Err(ErrorKind::kNameNotFound, "Could not resolve host: no-such-host.invalid"),
       "无法解析域名：请检查地址是否写对，以及网络和 DNS 设置"},
      {Err(ErrorKind::kRefused, "Failed to connect to 127.0.0.1 port 9"),
       "无法连接服务器：请检查地址和端口，以及服务是否在运行"},
      {Err(ErrorKind::kProxy, "Can't complete SOCKS5 connection to api.example:443. (4)",
           "the proxy refused: host unreachable"),
       "代理未能连接到服务器（the proxy refused: host unreachable）：请检查代理设置（HTTPS_PROXY、"
       "ALL_PROXY）"},
      {Err(ErrorKind::kProxyLogin, "User was rejected by the SOCKS5 server (1 1)."),
       "代理拒绝了登录：请检查代理地址中的用户名和密码"},
      {Err(ErrorKind::kCertificate, "SSL certificate problem: self-signed certificate"),
       "服务器证书无法验证：请检查系统时间，以及网络或代理是否替换了证书"},
      {Err(ErrorKind::kTls, "SSL connect error"),
       "安全连接失败：请检查地址是否支持 HTTPS，以及代理设置"},
      {Err(ErrorKind::kCutReply, "transfer closed with 900 bytes remaining to read"),
       "连接中途断开，回复不完整：请稍后重试，或检查网络和代理"},
      {Err(ErrorKind::kTooLarge, "响应超过 1 MiB 上限"), "响应超过 1 MiB 上限"},
      {Err(ErrorKind::kCancelled, "请求已取消"), "请求已取消"},
      // A failure of no kind, or whose words are the program's, stays as it is.
      {Err("更新清单过大"), "更新清单过大"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_send_failure(c.failure), c.shown) << c.failure.message;
}

TEST(FailureWords, TheClientsOwnWordsStayInTheLog) {
  testing::TempHome home;
  // In place before the failure is described, so that it catches the line written then.
  testing::ScopedLog log;
  const std::string shown = describe_send_failure(
      Err(ErrorKind::kCutReply, "transfer closed with 900 bytes remaining to read"));
  // The number occurs in the client's words and not in the user's text, so finding it would mean
  // the raw message had leaked through.
  EXPECT_EQ(shown.find("900"), std::string::npos);
  EXPECT_NE(log.text().find("transfer closed with 900 bytes remaining to read"), std::string::npos);
}

// Sorts the kinds into three groups: both predicates true, the host one alone, and neither. The
// kinds are listed by hand, so a new one is tested here once it is added to a loop.
TEST(FailureWords, WhichFailuresSayNothingOfThePath) {
  for (const ErrorKind kind : {ErrorKind::kNameNotFound, ErrorKind::kRefused, ErrorKind::kProxy})
    EXPECT_TRUE(is_connect_failure(kind) && is_host_failure(kind));
  // These count against the host without being a failure to connect, so the two predicates cannot
  // be swapped for each other.
  for (const ErrorKind kind :
       {ErrorKind::kTimedOut, ErrorKind::kProxyLogin, ErrorKind::kCertificate, ErrorKind::kTls}) {
    EXPECT_FALSE(is_connect_failure(kind));
    EXPECT_TRUE(is_host_failure(kind));
  }
  // The expectation on the joined pair fails if either predicate holds.
  for (const ErrorKind kind : {ErrorKind::kUnsorted, ErrorKind::kCancelled, ErrorKind::kCutReply,
                               ErrorKind::kBadReply, ErrorKind::kTooLarge, ErrorKind::kBadUrl})
    EXPECT_FALSE(is_connect_failure(kind) || is_host_failure(kind));
}

}  // namespace
}  // namespace lumenhold::net
