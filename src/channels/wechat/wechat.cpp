/*
 * Connects the WeChat channel to the iLink bot API: a detached thread long-polls for messages and
 * hands them to the bridge, and replies are posted separately. start_listener raises the flag and
 * passes the generation it got to listen, which announces itself and then polls until that
 * generation is no longer current, carrying a cursor from one answer to the next poll. Raw
 * messages are flattened into records, and send_wechat_reply reads the sender and context token
 * back from such a record. stop_listener does not wait for the thread.
 */
#include "channels/wechat/wechat.h"

#include <atomic>
#include <exception>
#include <set>
#include <thread>

#include "channels/wechat/wechat_card.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/dispatch.h"
#include "mobile/platform_requests.h"
#include "mobile/reply_split.h"
#include "mobile/waits.h"

namespace lumenhold::channels {

using foundation::Json;
using mobile::json_first_text_field;
using mobile::mobile_sleep;
using mobile::platform_code_ok;
using mobile::platform_error_message;
using mobile::PlatformErrorTexts;
using mobile::set_mobile_channel_status;
using namespace std::chrono_literals;

namespace {

constexpr const char* kExpiredStatus = "微信 token 已过期，请清除绑定后重新扫码";
constexpr const char* kStartFailedStatus = "微信监听启动失败";

// Judges by wording alone whether an error means a dead token. Substrings are matched after
// lower-casing, so "Invalid Token" counts through "token".
bool mentions_expiry(std::string_view text) {
  const std::string lower = foundation::lower_case(text);
  for (const char* word : {"session timeout", "expired", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The answer, then its `data`, `result` and `body` when they are objects.
std::vector<const Json*> update_candidates(const Json& answer) {
  std::vector<const Json*> out;
  if (!answer.is_object()) return out;
  out.push_back(&answer);
  for (const char* key : {"data", "result", "body"}) {
    auto it = answer.find(key);
    if (it != answer.end() && it->is_object()) out.push_back(&*it);
  }
  return out;
}

// The member `msg` (else `message`) when it holds `item_list`, else `value`.
const Json& unwrap_message(const Json& value) {
  if (!value.is_object()) return value;
  auto it = value.find("msg");
  // `message` is looked up only when `msg` is absent; a `msg` without `item_list` leaves the value
  // as it is.
  if (it == value.end()) it = value.find("message");
  if (it != value.end() && it->is_object() && it->contains("item_list")) return *it;
  return value;
}

// Follows the keys down through nested objects to a string. A missing key, a non-object on the way
// or a leaf of another type all give an empty string, so callers have one case to test.
std::string non_empty_string(const Json& value, std::initializer_list<const char*> path) {
  const Json* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return "";
    auto it = at->find(key);
    if (it == at->end()) return "";
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : "";
}

// Gives one item as text; an empty result makes parse_wechat_message skip the item. Media becomes
// a label, so a message holding just a file still has content and is not dropped: type 4 with the
// name "a.pdf" gives "[微信 文件: a.pdf]".
std::string item_text(const Json& item) {
  if (!item.is_object()) return "";
  auto type = item.find("type");
  if (type == item.end() || !type->is_number_integer()) return "";
  switch (type->get<std::int64_t>()) {
    case 1:
      return foundation::trim(non_empty_string(item, {"text_item", "text"}));
    case 2: {
      const std::string url = non_empty_string(item, {"image_item", "media", "full_url"});
      return url.empty() ? "[微信 图片]" : "[微信 图片: " + url + "]";
    }
    case 3:
      return "[微信 语音]";
    case 4: {
      const std::string name = non_empty_string(item, {"file_item", "file_name"});
      return name.empty() ? "[微信 文件]" : "[微信 文件: " + name + "]";
    }
    case 5:
      return "[微信 视频]";
    default:
      return "";
  }
}

}  // namespace

// Body of the listener thread. The strings are taken by value because the thread can outlive the
// card they came from. The cursor and the seen ids start empty on each run.
void WechatConnection::listen(std::uint64_t generation, std::string bot_token,
                              std::string account_id, std::string base_url) {
  // Counts the thread out on every return path, as start_listener counted it in. The reference
  // stays valid because the thread's shared pointer holds the connection until this function has
  // returned.
  struct Alive {
    std::atomic<std::size_t>& count;
    ~Alive() { --count; }
  } alive{listener_threads_};
  mobile::RunningFlag& flag = flag_;
  // A stale listener (a stop and a new start came meanwhile) reports nothing.
  auto end_with = [&](const char* status, const std::string& error) {
    if (flag.lower(generation)) set_mobile_channel_status(bridge_, "wechat", status, error);
  };
  auto client = net::build_http_client(45);
  if (!client) return end_with(kStartFailedStatus, client.error());

  const Json announce = {{"base_info", ilink_base_info()}};
  auto started = wechat_ilink_request(*client, "POST", base_url, "ilink/bot/msg/notifystart",
                                      bot_token, announce);
  if (!started) return end_with(kStartFailedStatus, started.error());
  if (!platform_code_ok(*started)) {
    const std::string message = platform_error_message(*started, "接口返回异常");
    if (mentions_expiry(message)) return end_with(kExpiredStatus, "错误详情：" + message);
    return end_with(kStartFailedStatus, message);
  }
  // A stop during the announcement must not be followed by an online status.
  if (!flag.is_current(generation)) return;
  set_mobile_channel_status(bridge_, "wechat", "微信 iLink 已在线，等待手机消息", "");

  std::string cursor;
  // Ids already handed over, so a message delivered twice, or found under two candidates of one
  // answer, is dispatched once.
  std::set<std::string> seen;
  while (flag.is_current(generation)) {
    const Json poll = {{"get_updates_buf", cursor}, {"base_info", ilink_base_info()}};
    auto answer =
        wechat_ilink_request(*client, "POST", base_url, "ilink/bot/getupdates", bot_token, poll);
    // The poll may have lasted up to the client's time-out. If the listener was stopped meanwhile,
    // the answer is dropped, with its messages and any error it would report.
    if (!flag.is_current(generation)) break;
    if (!answer) {
      if (mentions_expiry(answer.error())) {
        set_mobile_channel_status(bridge_, "wechat", kExpiredStatus, answer.error());
        break;
      }
      // Other failures leave the listener running. The cursor is unchanged, so after the pause the
      // next poll asks from the same point.
      set_mobile_channel_status(bridge_, "wechat", "微信消息拉取失败", answer.error());
      mobile_sleep(3s);
      continue;
    }
    cursor = wechat_next_updates_buf(*answer, cursor);
    const std::vector<Json> messages = wechat_update_messages(*answer);
    // Keeps the loop from spinning when the server answers at once with nothing.
    if (messages.empty()) mobile_sleep(1s);
    for (const Json& raw : messages) {
      auto record = parse_wechat_message(raw, account_id);
      if (!record) continue;
      std::string id = json_first_text_field(*record, {"messageId", "eventId"});
      if (!id.empty()) {
        if (!seen.insert(id).second) continue;
        // Bounds the memory of a long run: the 301st id empties the whole set, itself included.
        if (seen.size() > kWechatSeenIdLimit) seen.clear();
      }
      bridge_.enqueue_mobile_message("wechat", std::move(*record));
    }
  }
  end_with("微信连接已断开，看门狗将尝试重连", "");
}

Json ilink_base_info() {
  return Json{{"channel_version", "2.4.4"}, {"bot_agent", "Lumenhold/1.0"}};
}

Result<Json> wechat_ilink_request(net::HttpClient& client, std::string_view method,
                                  std::string_view base_url, std::string_view path,
                                  std::string_view bot_token, const Json& body) {
  static constexpr PlatformErrorTexts kTexts{"微信 iLink 请求失败: ", "微信 iLink 响应读取失败: ",
                                             "微信 iLink 返回 HTTP ", "微信 iLink 返回不是 JSON: "};
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  net::HttpRequest request;
  request.url = mobile::platform_base_url(base_url, "wechat") + "/" + std::string(path);
  request.carries_secret = true;
  request.headers = {{"AuthorizationType", "ilink_bot_token"},
                     {"Authorization", "Bearer " + foundation::trim(bot_token)},
                     {"X-WECHAT-UIN", foundation::new_uuid_v4()},
                     {"iLink-App-Id", "bot"},
                     {"iLink-App-ClientVersion", "132100"}};
  if (method == "GET") {
    request.method = "GET";
  } else {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    // Invalid UTF-8 is replaced here; by default dump would throw on it.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return send_platform_request(client, request, kTexts);
}

std::vector<Json> wechat_update_messages(const Json& answer) {
  static constexpr const char* kListKeys[] = {"msgs",         "msg_list",    "msgList",
                                              "message_list", "messageList", "messages",
                                              "updates",      "update_list", "updateList"};
  std::vector<Json> out;
  for (const Json* candidate : update_candidates(answer)) {
    // The first key that holds an array wins within a candidate, so two aliases of one list are
    // not both read. With {"data":{"msgs":[a,b]}} the outer answer gives nothing and `data` gives
    // a and b.
    for (const char* key : kListKeys) {
      auto it = candidate->find(key);
      if (it == candidate->end() || !it->is_array()) continue;
      for (const Json& m : *it) out.push_back(m);
      break;
    }
    if (candidate->contains("item_list") || candidate->contains("msg")) out.push_back(*candidate);
  }
  return out;
}

std::string wechat_next_updates_buf(const Json& answer, std::string_view current) {
  for (const Json* candidate : update_candidates(answer)) {
    const std::string found = json_first_text_field(
        *candidate, {"get_updates_buf", "getUpdatesBuf", "next_get_updates_buf",
                     "nextGetUpdatesBuf", "next_buf", "nextBuf", "buf"});
    if (!found.empty()) return found;
  }
  return std::string(current);
}

std::optional<Json> parse_wechat_message(const Json& raw, std::string_view account_id) {
  // A message may be wrapped twice. Sender, ids and context token are read from the first
  // unwrapped layer, the items from the second; without a second wrapper both references name the
  // same object inside `raw`.
  const Json& message = unwrap_message(raw);
  const Json& holder = unwrap_message(message);
  std::string content;
  if (holder.is_object()) {
    auto items = holder.find("item_list");
    if (items != holder.end() && items->is_array()) {
      for (const Json& item : *items) {
        const std::string text = item_text(item);
        if (text.empty()) continue;
        if (!content.empty()) content += "\n";
        content += text;
      }
    }
  }
  content = foundation::trim(content);
  const std::string sender = json_first_text_field(message, {"from_user_id"});
  if (sender.empty() || content.empty()) return std::nullopt;
  // The two ids prefer different fields but fall back to the same three, so a message with just
  // one of them still gets both.
  return Json{{"eventId", json_first_text_field(message, {"client_id", "message_id", "seq"})},
              {"messageId", json_first_text_field(message, {"message_id", "client_id", "seq"})},
              {"content", content},
              {"senderId", sender},
              {"contextToken", json_first_text_field(message, {"context_token"})},
              {"accountId", std::string(account_id)}};
}

Status WechatConnection::start_listener(const MobileChannelBinding& card) {
  const auto generation = flag_.raise();
  // No generation means the flag was already raised: a listener is in charge, and the call counts
  // as a success.
  if (!generation) return Ok();
  // Counted before the thread exists; a listener that ended at once could otherwise take the
  // unsigned count below zero.
  ++listener_threads_;
  try {
    // The listener holds its connection until it ends.
    std::thread(&WechatConnection::listen, shared_from_this(), *generation,
                card.credentials.get(kWechatBotToken), card.credentials.get(kWechatAccountId),
                card.credentials.get(mobile::kBaseUrlField))
        .detach();
  } catch (const std::exception& e) {
    // No thread began, so no Alive will count it out, and a flag left raised would turn later
    // starts into no-ops.
    --listener_threads_;
    flag_.lower(*generation);
    return Err(e.what());
  }
  return Ok();
}

void WechatConnection::stop_listener() {
  // Lowered before the network call, so the listener sees the stop even while notifystop is slow
  // or fails.
  flag_.lower();
  const codex_toolbox::ToolboxState state = codex_toolbox::load_toolbox_state();
  for (const MobileChannelBinding& card : state.mobile_channels) {
    if (card.channel != "wechat" || foundation::trim(card.credentials.get(kWechatBotToken)).empty())
      continue;
    auto client = net::build_http_client(10);
    if (!client) return;
    (void)wechat_ilink_request(*client, "POST", card.credentials.get(mobile::kBaseUrlField),
                               "ilink/bot/msg/notifystop", card.credentials.get(kWechatBotToken),
                               Json{{"base_info", ilink_base_info()}});
    return;
  }
}

Status send_wechat_reply(const MobileChannelBinding& card, const Json& record,
                         std::string_view text) {
  auto client = net::build_http_client(20);
  if (!client) return Err(client.error());
  const std::string sender = json_first_text_field(record, {"senderId", "sender_id"});
  if (sender.empty()) return Err("缺少微信发送者 ID，无法回复");
  // Taken from the message being answered; when absent it is sent as null, not as an empty string.
  const std::string context = json_first_text_field(record, {"contextToken", "context_token"});
  // Chunks go out in order and the first failure ends the reply, so the chunks before it have
  // already been sent. A text of 4000 characters needs at least three chunks at the limit of 1800.
  for (const std::string& chunk : mobile::split_reply_text(text, kWechatReplyLimit)) {
    // Each chunk is a message of its own with a fresh client_id; the UUID keeps two chunks sent in
    // the same millisecond apart.
    Json msg = {{"from_user_id", ""},
                {"to_user_id", sender},
                {"client_id", "lumenhold-wechat:" + std::to_string(foundation::now_millis()) + "-" +
                                  foundation::new_uuid_v4()},
                {"message_type", 2},
                {"message_state", 2},
                {"item_list", Json::array({{{"type", 1}, {"text_item", {{"text", chunk}}}}})},
                {"context_token", context.empty() ? Json(nullptr) : Json(context)}};
    auto answer =
        wechat_ilink_request(*client, "POST", card.credentials.get(mobile::kBaseUrlField),
                             "ilink/bot/sendmessage", card.credentials.get(kWechatBotToken),
                             Json{{"msg", std::move(msg)}, {"base_info", ilink_base_info()}});
    if (!answer) return Err(answer.error());
    if (!platform_code_ok(*answer))
      return Err("微信回复发送失败：" + platform_error_message(*answer, "接口返回异常"));
  }
  return Ok();
}

}  // namespace lumenhold::channels
