#include "channels/lark/lark_reply.h"

#include "channels/lark/lark_card.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "mobile/channel_cards.h"
#include "mobile/platform_requests.h"
#include "mobile/reply_split.h"
#include "net/http_client.h"

namespace lumenhold::channels {

using foundation::Json;

namespace {

// The platform's code for an access token it no longer accepts.
constexpr std::int64_t kTokenInvalidCode = 99991663;

std::uint64_t now_seconds() { return foundation::now_millis() / 1000; }

Result<std::string> tenant_token(LarkTokenCache& tokens, net::HttpClient& client,
                                 const std::string& base, const MobileChannelBinding& card,
                                 const std::string& key) {
  const std::uint64_t now = now_seconds();
  if (auto cached = tokens.find(key, now)) return std::move(*cached);
  auto answer = mobile::read_platform_response(
      client, base + "/open-apis/auth/v3/tenant_access_token/internal",
      Json{{"app_id", foundation::trim(card.credentials.get(kLarkAppId))},
           {"app_secret", foundation::trim(card.credentials.get(kLarkAppSecret))}});
  if (!answer) return std::move(answer).take_error();
  const std::string token = answer->is_object() && answer->contains("tenant_access_token") &&
                                    (*answer)["tenant_access_token"].is_string()
                                ? (*answer)["tenant_access_token"].get<std::string>()
                                : std::string();
  if (token.empty()) {
    return Err("获取飞书 tenant_access_token 失败: " +
               mobile::platform_error_message(*answer, "未返回 token"));
  }
  tokens.put(key, token, now + lark_token_lifetime(*answer));
  return token;
}

struct Sent {
  long status = 0;
  std::string body;
  Json answer;  // the body's JSON, an empty object when it does not parse
  bool ok() const { return status >= 200 && status <= 299 && mobile::platform_code_ok(answer); }
  // The platform refused the token itself.
  bool token_refused() const {
    if (status == 401) return true;
    if (!answer.is_object()) return false;
    auto it = answer.find("code");
    return it != answer.end() && it->is_number_integer() &&
           it->get<std::int64_t>() == kTokenInvalidCode;
  }
};

Result<Sent> post(net::HttpClient& client, std::string url, const std::string& token,
                  const Json& body, const char* request_failed, const char* read_failed) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto got = mobile::read_platform_answer(client, request, {request_failed, read_failed, "", ""});
  if (!got) return std::move(got).take_error();
  Sent sent{got->status, got->body, Json::object()};
  if (auto parsed = foundation::parse_json(got->body)) sent.answer = std::move(*parsed);
  return sent;
}

}  // namespace

std::optional<std::string> LarkTokenCache::find(const std::string& key, std::uint64_t now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.expires_at > now) return it->second.token;
  return std::nullopt;
}

void LarkTokenCache::put(const std::string& key, std::string token, std::uint64_t expires_at) {
  std::lock_guard lock(mutex_);
  entries_[key] = {std::move(token), expires_at};
}

void LarkTokenCache::drop(const std::string& key, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.token == token) entries_.erase(it);
}

std::uint64_t lark_token_lifetime(const Json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("expire");
    if (it != answer.end() && it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v < 60 ? 0 : v - 60;
      }
      const auto v = it->get<std::int64_t>();
      if (v >= 0) return v < 60 ? 0 : static_cast<std::uint64_t>(v - 60);
    }
  }
  return 7140;
}

Status send_lark_reply(LarkTokenCache& tokens, const MobileChannelBinding& card,
                       std::string_view message_id, std::string_view chat_id,
                       std::string_view text) {
  auto client = net::build_http_client(20);
  if (!client) return Err(client.error());
  const std::string base =
      mobile::platform_base_url(card.credentials.get(mobile::kBaseUrlField), "lark");
  const std::string key = "lark:" + foundation::trim(card.credentials.get(kLarkAppId));
  auto token = tenant_token(tokens, *client, base, card, key);
  if (!token) return std::move(token).take_error();
  const std::string reply_url =
      base + "/open-apis/im/v1/messages/" + foundation::percent_encode(message_id) + "/reply";
  const std::string chat = foundation::trim(chat_id);

  for (const std::string& chunk : mobile::split_reply_text(text, kLarkReplyLimit)) {
    const std::string content =
        Json{{"text", chunk}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    const Json reply_body = {{"content", content}, {"msg_type", "text"}};
    // A refused token is dropped and fetched again, once per chunk.
    bool refreshed = false;
    std::string reply_error;
    while (true) {
      auto reply = post(*client, reply_url, *token, reply_body,
                        "飞书 reply 请求失败: ", "飞书回复响应读取失败: ");
      if (!reply) {
        const std::string& e = reply.error();
        if (e.rfind("飞书回复响应读取失败: ", 0) == 0) return std::move(reply).take_error();
        reply_error = e;
        break;
      }
      if (reply->ok()) break;
      if (reply->token_refused() && !refreshed) {
        refreshed = true;
        tokens.drop(key, *token);
        token = tenant_token(tokens, *client, base, card, key);
        if (!token) return std::move(token).take_error();
        continue;
      }
      if (reply->status < 200 || reply->status > 299) {
        reply_error = "飞书 reply 返回 HTTP " + std::to_string(reply->status) + "：" + reply->body;
      } else {
        reply_error =
            "飞书 reply 返回错误：" + mobile::platform_error_message(reply->answer, "接口返回异常");
      }
      break;
    }
    if (reply_error.empty()) continue;
    if (chat.empty()) return Err(reply_error);
    const Json message_body = {{"content", content}, {"msg_type", "text"}, {"receive_id", chat}};
    auto sent = post(*client, base + "/open-apis/im/v1/messages?receive_id_type=chat_id", *token,
                     message_body, "", "飞书主动发送响应读取失败: ");
    if (!sent) {
      const std::string& e = sent.error();
      if (e.rfind("飞书主动发送响应读取失败: ", 0) == 0) return std::move(sent).take_error();
      return Err("飞书主动发送失败: " + e + "; reply_error=" + reply_error);
    }
    if (sent->status < 200 || sent->status > 299) {
      return Err("飞书主动发送返回 HTTP " + std::to_string(sent->status) + "：" + sent->body +
                 "；reply_error=" + reply_error);
    }
    if (!mobile::platform_code_ok(sent->answer)) {
      return Err(
          "飞书主动发送失败: " + mobile::platform_error_message(sent->answer, "接口返回异常") +
          "；reply_error=" + reply_error);
    }
  }
  return Ok();
}

Status send_lark_record_reply(LarkTokenCache& tokens, const MobileChannelBinding& card,
                              const Json& record, std::string_view text) {
  return send_lark_reply(tokens, card, mobile::json_first_text_field(record, {"messageId"}),
                         mobile::json_first_text_field(record, {"chatId"}), text);
}

}  // namespace lumenhold::channels
