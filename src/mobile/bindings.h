// The four binding commands' bodies: which Codex thread a channel drives and
// which platform credentials it uses. Each changes the state under the
// store's lock (update_toolbox_state) and answers with a fresh snapshot;
// unbinding, a credential change and clearing also end the channel's
// running connection (through the registry of the bridge they are given),
// so no connection outlives the binding or credentials it started with. Run
// them on a blocking job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "platform/result.h"

namespace lumenhold::mobile {

class MobileBridge;

using codex_toolbox::ToolboxSnapshot;

// A card whose conversation is chosen while its platform credentials are not
// there yet: it is not bound, and its last error stays.
inline constexpr std::string_view kConversationOnlyStatus =
    "已选择对话，尚未绑定平台 / Conversation chosen; platform not bound yet";

// The card's status becomes "已绑定，等待开启平台连接" (its last error cleared)
// when it holds its platform credentials, else kConversationOnlyStatus.
// Errors: "绑定通道不能为空", "不支持的手机通道" (no channel of that name),
// "会话未找到", the save's text.
Result<ToolboxSnapshot> bind_codex_thread_body(const MobileBridge& bridge, std::string_view channel,
                                               std::string_view thread_id, bool sync_enabled,
                                               const std::optional<std::string>& note);

// Error: the save's text (nothing is stopped then).
Result<ToolboxSnapshot> unbind_codex_thread_body(MobileBridge& bridge, std::string_view channel);

struct ChannelConfiguration {
  std::string channel;
  std::string app_id;
  std::string app_secret;
  std::string bot_token;
  std::string account_id;
  std::string base_url;
  std::string user_id;
  std::string bot_open_id;
};

// `appId` is taken as given; any other blank field keeps the stored value (a
// secret also when it is "*"); a new `appId`, `appSecret` or `botToken`
// forgets the owner (`userId`) unless one is given. Errors: "不支持的手机通道",
// the credentials as keys and the base URL as an http or https address
// (foundation/input_checks.h; nothing saved), the save's text.
Result<ToolboxSnapshot> configure_mobile_channel_body(MobileBridge& bridge,
                                                      const ChannelConfiguration& input);

// Stops the channel's connection and binding work first, then resets its
// card. Error: the save's text.
Result<ToolboxSnapshot> clear_mobile_channel_binding_body(MobileBridge& bridge,
                                                          std::string_view channel);

}  // namespace lumenhold::mobile
