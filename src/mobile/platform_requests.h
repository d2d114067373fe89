// Small helpers the channels share for talking to chat platforms. Stateless,
// any thread; read_platform_response blocks. The endpoint speed probe of the
// same family is claude/endpoint_checks.h.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/http_client.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::mobile {

// Answers larger than this are not read to the end.
inline constexpr std::size_t kPlatformResponseLimit = 8 * 1024 * 1024;

// POSTs `body` as JSON (content type "application/json", nothing else added)
// and returns the answer's JSON: `{}` for an empty or blank 2xx body.
// Errors: "平台接口请求失败: {}" (nothing came back), "平台接口响应读取失败: {}"
// (the body broke off or passed the limit), "平台接口返回 HTTP {status}：{body}"
// (not 2xx; the body is not parsed), "平台接口返回不是 JSON: {parser}; {body}".
Result<foundation::Json> read_platform_response(foundation::HttpClient& client, std::string url,
                                                const foundation::Json& body);

// The first key whose member is a string not blank after trimming: that text
// trimmed; "" when none fits (and for anything but an object).
std::string json_first_text_field(const foundation::Json& value,
                                  std::initializer_list<std::string_view> keys);

}  // namespace lumenhold::mobile
