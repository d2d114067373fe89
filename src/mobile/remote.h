// The mobile remote's lifecycle: start, the start worker that checks each
// bound card against its platform and starts the connections, stop, the
// start-up restore and the watchdog that restarts what drops.
//
// Platforms are reached only through the registry (registry.h), whose order
// is the order channels start, stop and are watched in; probes run
// without holding the state, and their outcome is applied on a fresh load
// under the store's lock, so nothing the user changed meanwhile is undone.
// Every pause goes through mobile_sleep (waits.h).
#pragma once

#include <string>
#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "foundation/http_client.h"
#include "mobile/registry.h"
#include "platform/result.h"

namespace lumenhold::mobile {

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxSnapshot;

inline constexpr const char* kNoChannelConnected =
    "没有可连接的手机通道，请先绑定对话并填写平台凭据";

// "scheme://host[:port]" of a gateway address, without user, path or query.
std::string gateway_display_host(std::string_view url);

// The platform check of one card, by its channel's descriptor. Error: the
// probe's text; for an unregistered channel its missing-credentials prompt.
Result<ProbeOutcome> probe_channel_start(foundation::HttpClient& client,
                                         const MobileChannelBinding& card);

// Error: the save's text.
Result<ToolboxSnapshot> start_mobile_remote_body();
Result<ToolboxSnapshot> stop_mobile_remote_body();
void mobile_start_worker();
// Waits 1.5 s, starts the local control service and runs the worker.
void mobile_remote_startup_restore();
void mobile_watchdog();

}  // namespace lumenhold::mobile
