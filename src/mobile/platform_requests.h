// Small helpers the channels share for talking to chat platforms. Stateless,
// any thread; read_platform_response blocks. The endpoint speed probe of the
// same family is provider_checks/endpoint_checks.h.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::mobile {

// Answers larger than this are not read to the end.
inline constexpr std::size_t kPlatformResponseLimit = 8 * 1024 * 1024;

// POSTs `body` as JSON (content type "application/json", nothing else added)
// and returns the answer's JSON: `{}` for an empty or blank 2xx body.
// Errors: "平台接口请求失败: {}" (nothing came back), "平台接口响应读取失败: {}"
// (the body broke off or passed the limit), "平台接口返回 HTTP {status}：{body}"
// (not 2xx; the body is not parsed), "平台接口返回不是 JSON: {parser}; {body}".
Result<foundation::Json> read_platform_response(net::HttpClient& client, std::string url,
                                                const foundation::Json& body);

// The four failure texts of one platform call, each followed by the cause:
// nothing came back; the body broke off or passed the limit; not 2xx (then
// the status, "：" and the body); not JSON (then the parser's message, "; "
// and the body).
struct PlatformErrorTexts {
  const char* request_failed;
  const char* read_failed;
  const char* http_status;
  const char* not_json;
  bool blank_is_empty_object = true;  // else a blank body is "not JSON"
};

struct PlatformAnswer {
  long status = 0;
  std::string body;
};
// Sends `request` and reads its answer under the limit without judging it;
// fails only with the texts' first two kinds.
Result<PlatformAnswer> read_platform_answer(net::HttpClient& client,
                                            const net::HttpRequest& request,
                                            const PlatformErrorTexts& texts);

// Sends `request` and reads its JSON answer under the limit, failing with
// the given texts.
Result<foundation::Json> send_platform_request(net::HttpClient& client,
                                               const net::HttpRequest& request,
                                               const PlatformErrorTexts& texts);

// Whether a platform answer reports success (`code`, else `errcode`).
bool platform_code_ok(const foundation::Json& answer);
// The first present of `msg`, `message`, `errmsg`, when a non-blank string
// (untrimmed); else `fallback`.
std::string platform_error_message(const foundation::Json& answer, std::string_view fallback);

// The first key whose member is a string not blank after trimming: that text
// trimmed; "" when none fits (and for anything but an object).
std::string json_first_text_field(const foundation::Json& value,
                                  std::initializer_list<std::string_view> keys);

}  // namespace lumenhold::mobile
