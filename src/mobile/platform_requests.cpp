/*
 * Sends requests to chat platforms and turns the outcome into JSON or an error text.
 * read_platform_response builds a POST and hands it to send_platform_request, which judges status
 * and JSON; beneath it read_platform_answer does the transfer, collecting the body in a BodySink.
 * The remaining functions only look into JSON already received, for a success code, an error
 * message or a text member. No state is shared between calls.
 */
#include "mobile/platform_requests.h"

#include <cstdint>
#include <limits>

#include "foundation/text.h"

namespace lumenhold::mobile {

namespace {

// Keeps the body and tells a failure before the head from one while reading.
class BodySink final : public net::ResponseSink {
 public:
  bool on_head(const net::HttpResponseHead& head) override {
    status_ = head.status;
    got_head_ = true;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body_.append(chunk);
    return true;
  }
  void on_over_limit() override { too_large_ = true; }
  bool got_head() const { return got_head_; }
  bool too_large() const { return too_large_; }
  long status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  bool got_head_ = false;
  bool too_large_ = false;
  long status_ = 0;
  std::string body_;
};

}  // namespace

Result<PlatformAnswer> read_platform_answer(net::HttpClient& client,
                                            const net::HttpRequest& request,
                                            const PlatformErrorTexts& texts) {
  BodySink sink;
  // A copy, so the limit replaces whatever the caller had set without changing the caller's
  // request.
  net::HttpRequest capped = request;
  capped.body_limit = kPlatformResponseLimit;
  auto sent = client.send(capped, sink);
  // Comes before the look at `sent`, so an oversized answer is reported as such whatever the send
  // returned. The limit of 8 * 1024 * 1024 bytes divided by 1024 * 1024 gives "8 MiB" in the text.
  if (sink.too_large()) {
    return Err(ErrorKind::kTooLarge, std::string(texts.read_failed) + "响应超过 " +
                                         std::to_string(kPlatformResponseLimit / (1024 * 1024)) +
                                         " MiB");
  }
  if (!sent) {
    // A head that arrived means the platform did answer and the body broke off, hence the reading
    // text; without one the request itself failed.
    if (sink.got_head())
      return sent.failure().reworded(texts.read_failed +
                                     net::describe_send_failure(sent.failure()));
    return sent.failure().reworded(texts.request_failed +
                                   net::describe_send_failure(sent.failure()));
  }
  return PlatformAnswer{sent->status, sink.body()};
}

Result<foundation::Json> send_platform_request(net::HttpClient& client,
                                               const net::HttpRequest& request,
                                               const PlatformErrorTexts& texts) {
  auto answer = read_platform_answer(client, request, texts);
  if (!answer) return std::move(answer).take_error();
  const long status = answer->status;
  const std::string& body = answer->body;
  if (status < 200 || status > 299) {
    return Err(texts.http_status + std::to_string(status) + "：" + body);
  }
  // The empty object has no code member, so platform_code_ok takes it as success.
  if (texts.blank_is_empty_object && foundation::trim(body).empty()) {
    return foundation::Json::object();
  }
  auto parsed = foundation::parse_json(body);
  if (!parsed) return Err(texts.not_json + parsed.error() + "; " + body);
  return std::move(parsed).value();
}

Result<foundation::Json> read_platform_response(net::HttpClient& client, std::string url,
                                                const foundation::Json& body) {
  static constexpr PlatformErrorTexts kTexts{"平台接口请求失败: ", "平台接口响应读取失败: ",
                                             "平台接口返回 HTTP ", "平台接口返回不是 JSON: "};
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  // The `replace` handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
  // on it.
  request.body = body.dump(-1, ' ', false, foundation::Json::error_handler_t::replace);
  // These bodies hold app secrets: a redirect must not carry them to another host.
  request.carries_secret = true;
  return send_platform_request(client, request, kTexts);
}

// An answer passes unless its code says otherwise. Example: {"errcode":0} and an array pass, while
// {"code":1,"errcode":0} fails because `errcode` is looked at only when `code` is absent.
bool platform_code_ok(const foundation::Json& answer) {
  if (!answer.is_object()) return true;
  auto it = answer.find("code");
  if (it == answer.end()) it = answer.find("errcode");
  if (it == answer.end()) return true;
  const foundation::Json& code = *it;
  if (code.is_null()) return true;
  // is_number_integer() is true for unsigned values too, hence the second test. The parser stores
  // 0 and 40001 as unsigned, so this line is for negative codes such as -1.
  if (code.is_number_integer() && !code.is_number_unsigned()) return code.get<std::int64_t>() == 0;
  if (code.is_number_unsigned()) {
    const auto v = code.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || v == 0;
  }
  if (code.is_number()) return true;
  // "0", " 0 " and blank strings pass; "00" or "ok" counts as failure.
  if (code.is_string()) {
    const std::string text = foundation::trim(code.get<std::string>());
    return text.empty() || text == "0";
  }
  // What is left is a boolean, an array or an object: present, but no success code.
  return false;
}

std::string platform_error_message(const foundation::Json& answer, std::string_view fallback) {
  if (answer.is_object()) {
    for (const char* key : {"msg", "message", "errmsg"}) {
      auto it = answer.find(key);
      if (it == answer.end()) continue;
      if (it->is_string() && !foundation::trim(it->get_ref<const std::string&>()).empty())
        return it->get<std::string>();
      // The first key present decides even when unusable: {"msg":"","message":"x"} gives the
      // fallback, not "x".
      break;
    }
  }
  return std::string(fallback);
}

std::string json_first_text_field(const foundation::Json& value,
                                  std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return "";
  for (std::string_view key : keys) {
    auto it = value.find(key);
    // Unlike platform_error_message, an unsuitable member does not end the search: for keys a and
    // b, {"a":7,"b":" x "} gives "x".
    if (it == value.end() || !it->is_string()) continue;
    std::string text = foundation::trim(it->get_ref<const std::string&>());
    if (!text.empty()) return text;
  }
  return "";
}

}  // namespace lumenhold::mobile
