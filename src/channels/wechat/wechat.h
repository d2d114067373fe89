// The WeChat channel's connection: the iLink bot API client, the listener
// that long-polls it, and the replies. There is no connector process: one
// listener thread holds the connection while WECHAT_LISTENER_RUNNING (the
// flag of the room's WechatConnection) is raised for its generation.
//
// Every call is bounded by its client's time-out and every answer by
// kPlatformResponseLimit. The bot token goes only into the Authorization
// header: no error text or log line holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/state.h"
#include "foundation/json.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;

inline constexpr std::size_t kWechatSeenIdLimit = 300;
inline constexpr std::size_t kWechatReplyLimit = 1800;

// {"channel_version":"2.4.4","bot_agent":"Lumenhold/1.0"}
foundation::Json ilink_base_info();

// One authenticated call: base (platform_base_url of `base_url`) + "/" +
// `path` without its leading "/"; "GET" gives a GET, anything else a POST of
// `body`. Errors: "微信 iLink 请求失败: {}", "微信 iLink 响应读取失败: {}",
// "微信 iLink 返回 HTTP {}：{}", "微信 iLink 返回不是 JSON: {}; {}". A blank
// body is `{}`.
Result<foundation::Json> wechat_ilink_request(net::HttpClient& client, std::string_view method,
                                              std::string_view base_url, std::string_view path,
                                              std::string_view bot_token,
                                              const foundation::Json& body);

// The messages of a getupdates answer, from every candidate (the answer,
// its `data`, `result`, `body`).
std::vector<foundation::Json> wechat_update_messages(const foundation::Json& answer);
// The next cursor, else `current`.
std::string wechat_next_updates_buf(const foundation::Json& answer, std::string_view current);

// The dispatch record of a raw message, or nothing (no sender, no text).
std::optional<foundation::Json> parse_wechat_message(const foundation::Json& raw,
                                                     std::string_view account_id);

// The WeChat room's connection: the listener's flag and threads, handing
// the messages to the bridge the connection was made for. Make it with
// make_shared: a listener keeps its connection alive until it ends.
class WechatConnection : public std::enable_shared_from_this<WechatConnection> {
 public:
  explicit WechatConnection(mobile::MobileBridge& bridge) : bridge_(bridge) {}
  WechatConnection(const WechatConnection&) = delete;
  WechatConnection& operator=(const WechatConnection&) = delete;

  mobile::MobileBridge& bridge() const { return bridge_; }
  // WECHAT_LISTENER_RUNNING.
  mobile::RunningFlag& flag() { return flag_; }

  // Starts the listener thread unless one runs. Error: the system's text.
  Status start_listener(const MobileChannelBinding& card);
  // Listener threads alive now, stale ones included (a stale one only waits
  // for its current poll and ends without a word).
  std::size_t listener_threads_for_tests() const { return listener_threads_.load(); }
  // Lowers the flag and sends notifystop for the first WeChat card with a
  // token (10 s at most); the listener ends after its current poll. Never
  // fails.
  void stop_listener();

 private:
  void listen(std::uint64_t generation, std::string bot_token, std::string account_id,
              std::string base_url);

  mobile::MobileBridge& bridge_;
  mobile::RunningFlag flag_;
  std::atomic<std::size_t> listener_threads_{0};
};

// Splits `text` at 1800 characters and posts each chunk to the sender of
// `record`. Errors: "缺少微信发送者 ID，无法回复", the request's text,
// "微信回复发送失败：{}".
Status send_wechat_reply(const MobileChannelBinding& card, const foundation::Json& record,
                         std::string_view text);

}  // namespace lumenhold::channels
