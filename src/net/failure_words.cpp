/*
 * Maps the kind of a failed exchange to a sentence for the user, and sorts kinds into groups a
 * caller can branch on. When the table has words for the kind, the raw message goes to the log and
 * the table's text is returned; otherwise the message itself is returned, unlogged. The two
 * predicates look at the kind alone, and nothing is kept between calls.
 */
#include "net/failure_words.h"

#include "foundation/log.h"

namespace lumenhold::net {

namespace {

struct Words {
  const char* what;
  const char* check;
};

// Each text also stands, with its English, in the page's table of program texts.
const Words* words_for(ErrorKind kind) {
  // Static because the function returns pointers to these, which must stay valid after it returns.
  static constexpr Words kTimedOut{"请求超时", "请检查网络和代理设置，或稍后重试"};
  static constexpr Words kNameNotFound{"无法解析域名", "请检查地址是否写对，以及网络和 DNS 设置"};
  static constexpr Words kRefused{"无法连接服务器", "请检查地址和端口，以及服务是否在运行"};
  static constexpr Words kProxy{"代理未能连接到服务器", "请检查代理设置（HTTPS_PROXY、ALL_PROXY）"};
  static constexpr Words kProxyLogin{"代理拒绝了登录", "请检查代理地址中的用户名和密码"};
  static constexpr Words kCertificate{"服务器证书无法验证",
                                      "请检查系统时间，以及网络或代理是否替换了证书"};
  static constexpr Words kTls{"安全连接失败", "请检查地址是否支持 HTTPS，以及代理设置"};
  static constexpr Words kCutReply{"连接中途断开，回复不完整", "请稍后重试，或检查网络和代理"};
  static constexpr Words kBadUrl{"地址无法请求", "请检查地址格式"};
  // With no default label, a compiler that warns about unhandled enumerators points here when a
  // kind is added.
  switch (kind) {
    case ErrorKind::kTimedOut:
      return &kTimedOut;
    case ErrorKind::kNameNotFound:
      return &kNameNotFound;
    case ErrorKind::kRefused:
      return &kRefused;
    case ErrorKind::kProxy:
      return &kProxy;
    case ErrorKind::kProxyLogin:
      return &kProxyLogin;
    case ErrorKind::kCertificate:
      return &kCertificate;
    case ErrorKind::kTls:
      return &kTls;
    case ErrorKind::kCutReply:
      return &kCutReply;
    case ErrorKind::kBadUrl:
      return &kBadUrl;
    // The client's own words for these are the program's already ("响应超过
    // 1 MiB 上限", "响应的 gzip 编码不完整", "请求已取消").
    case ErrorKind::kTooLarge:
    case ErrorKind::kBadReply:
    case ErrorKind::kCancelled:
    case ErrorKind::kUnsorted:
      break;
  }
  return nullptr;
}

}  // namespace

std::string describe_send_failure(const Error& failure) {
  const Words* words = words_for(failure.kind);
  if (!words) return failure.message;
  foundation::log_warn("[http] " + foundation::mask_log_message(failure.message));
  std::string text = words->what;
  // Without a detail the brackets go too: kTls then gives "安全连接失败：请检查地址是否支持 HTTPS，以及代理设置".
  if (!failure.detail.empty()) text += "（" + failure.detail + "）";
  text += "：";
  text += words->check;
  return text;
}

// A proxy that refused the login (kProxyLogin) is not counted here, only in is_host_failure.
bool is_connect_failure(ErrorKind kind) {
  return kind == ErrorKind::kNameNotFound || kind == ErrorKind::kRefused ||
         kind == ErrorKind::kProxy;
}

// A kind added to is_connect_failure counts here as well. kCutReply, kBadReply and kTooLarge give
// false, since they concern one reply.
bool is_host_failure(ErrorKind kind) {
  return is_connect_failure(kind) || kind == ErrorKind::kTimedOut ||
         kind == ErrorKind::kProxyLogin || kind == ErrorKind::kCertificate ||
         kind == ErrorKind::kTls;
}

}  // namespace lumenhold::net
