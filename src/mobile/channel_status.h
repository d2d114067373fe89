// The one way a background thread reports a channel's status line: the card
// changes, the state is saved, one log line is written and the page gets the
// whole toolbox snapshot as the event "mobile-channel-status".
#pragma once

#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "foundation/events.h"

namespace lumenhold::mobile {

inline constexpr const char* kChannelStatusEvent = "mobile-channel-status";

// Where the status events go, and the smart-control fields of their
// snapshot. The reports come from the channels' own threads (readers, QR
// polls, the remote's start worker and watchdog), which name a channel by its
// key alone, so the shell hands both here once at start-up and takes them
// back at exit. Empty: the events go nowhere, and the service reads as not
// answering.
struct ChannelStatusReports {
  foundation::EventSink events;
  codex_toolbox::RemoteProbe probe;
};
void report_channel_status_to(ChannelStatusReports reports);

// Sets `status`, `lastError` (the error as given; blank clears nothing of it)
// and `updatedAt` of the channel's card on a fresh load, under the store's
// lock, so no other writer's change is lost. A channel without a card changes
// nothing but is still saved and sent. Never fails: a failed save leaves the
// event showing what is on disk.
void set_mobile_channel_status(std::string_view channel, std::string_view status,
                               std::string_view error);

}  // namespace lumenhold::mobile
