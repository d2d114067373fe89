// Creating or authorising a Lark (Feishu) bot by the accounts service's
// device-code self-registration: the begin request, the launcher page opened
// in the browser, a poll worker per start, and the credentials stored on the
// Lark card with the tenant's open-platform base and the authorising user as
// the card's owner.
//
// Every start and every clear of the Lark binding takes a new registration
// generation; a worker whose generation is no longer current writes nothing
// more and ends at its next check. The poll's status lines go through the
// bridge its command was lent, which must outlive the worker. Blocking; any
// thread but the main one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex_toolbox/snapshot.h"
#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::mobile {
class MobileBridge;
}  // namespace lumenhold::mobile

namespace lumenhold::channels {

using codex_toolbox::ToolboxSnapshot;

inline constexpr int kLarkRegistrationMaxPolls = 120;

// The launcher's permission request (scope im:message:send_as_bot, event
// im.message.receive_v1), as the launcher page takes it.
inline constexpr const char* kLarkLauncherAddons =
    "H4sIAAAAAAAC_2XLMQqAMAwF0LtkloJrriJSav1Ih6RiQpfSuyvi5v5eJ8v1hBF3cmhSJ16oCAvM0gE26B6Txa06rWMi"
    "NKi_vDjk98L3woWM0hDb_LQxbv9jmpZoAAAA";

struct LarkRegistrationPoll {
  std::string status;  // confirmed, pending, slow_down, access_denied, expired_token, error
  std::string client_id;
  std::string client_secret;
  std::string tenant_brand;   // lower case
  std::string owner_open_id;  // user_info.open_id, trimmed
  std::string message;
  unsigned next_interval = 0;  // seconds
};

// Makes every running worker stale (the clear of the Lark descriptor's
// connection).
void clear_lark_registration();

// POSTs the pairs form-encoded with "locale: zh" to the accounts service.
// Errors: "飞书机器人注册请求失败: {}", "飞书机器人注册响应读取失败: {}",
// "飞书机器人注册返回不是 JSON: {}; {}", "飞书机器人注册返回 HTTP {}".
Result<foundation::Json> request_lark_registration(
    net::HttpClient& client, const std::vector<std::pair<std::string, std::string>>& pairs);

// The outcome of one poll answer.
LarkRegistrationPoll lark_poll_outcome(const foundation::Json& answer);
Result<LarkRegistrationPoll> poll_lark_registration_once(net::HttpClient& client,
                                                         std::string_view device_code);

// The begin answer's `interval`: an integer clamped to 2..10, else 5.
unsigned lark_begin_interval(const foundation::Json& answer);
// The page address with the launcher parameters appended.
std::string lark_launcher_url(std::string_view page, bool create_only, std::string_view app_id);
// Whether the browser may be sent to `page`: an absolute https URL on the
// accounts service's or the open platform's host, or a subdomain of either.
bool lark_page_allowed(std::string_view page);

// Poll workers alive now, stale ones included.
std::size_t lark_registration_workers_for_tests();

// Command bodies. A missing `create_only` means true.
Result<ToolboxSnapshot> start_lark_bot_registration_body(const mobile::MobileBridge& bridge,
                                                         std::optional<bool> create_only);
Result<ToolboxSnapshot> open_lark_bot_launcher_body(const mobile::MobileBridge& bridge);
Result<ToolboxSnapshot> poll_lark_bot_registration_body(const mobile::MobileBridge& bridge);

}  // namespace lumenhold::channels
