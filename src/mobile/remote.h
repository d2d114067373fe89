// The mobile remote's lifecycle: start, the start worker that checks each
// bound card against its platform and starts the connections, stop, the
// start-up restore and the watchdog that restarts what drops.
//
// Platforms are reached only through the bridge's registry (bridge.h), whose
// order is the order channels start, stop and are watched in; the flags the
// start, stop and watchdog share are the bridge's too. Probes run
// without holding the state, and their outcome is applied on a fresh load
// under the store's lock, so nothing the user changed meanwhile is undone.
// Every pause goes through mobile_sleep (waits.h).
#pragma once

#include <string>
#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::smart_control {
class SmartControl;
}  // namespace lumenhold::smart_control

namespace lumenhold::mobile {

class MobileBridge;
struct ProbeOutcome;

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxSnapshot;

inline constexpr const char* kNoChannelConnected =
    "没有可连接的手机通道，请先绑定对话并填写平台凭据";
// A start with no card that has its platform's credentials starts nothing.
inline constexpr const char* kNothingBound = "还没有绑定手机应用，请先绑定微信、QQ 或飞书";

// "scheme://host[:port]" of a gateway address, without user, path or query.
std::string gateway_display_host(std::string_view url);

// The platform check of one card, by its channel's descriptor. Error: the
// probe's text; for an unregistered channel its missing-credentials prompt.
Result<ProbeOutcome> probe_channel_start(const MobileBridge& bridge, net::HttpClient& client,
                                         const MobileChannelBinding& card);

// `bridge` holds the channels the remote starts and stops; `control` is the
// smart control whose service it starts and stops and whose channel its
// messages reach Codex over (the bridge's dispatch). Both must outlive the
// remote (its worker and watchdog are detached). Error: kNothingBound when no
// card has both a conversation and its platform's credentials; the save's text.
Result<ToolboxSnapshot> start_mobile_remote_body(MobileBridge& bridge,
                                                 smart_control::SmartControl& control);
Result<ToolboxSnapshot> stop_mobile_remote_body(MobileBridge& bridge,
                                                smart_control::SmartControl& control);
void mobile_start_worker(MobileBridge& bridge);
// Waits 1.5 s, starts `control`'s local control service and runs the worker.
void mobile_remote_startup_restore(MobileBridge& bridge, smart_control::SmartControl& control);
void mobile_watchdog(MobileBridge& bridge);

}  // namespace lumenhold::mobile
