// The one way a background thread reports a channel's status line: the line
// is kept in the memory of the bridge the channel belongs to (shown by every
// load, written by the next save of the state: a binding, credential or
// enabled change, or any other), one log line is written and the page gets
// the event "mobile-channel-status" through that bridge: the whole toolbox
// snapshot, or, for the steps of a chat message, where nothing else of the
// toolbox changed, the card's new line alone.
#pragma once

#include <string_view>

#include "codex_toolbox/snapshot.h"
#include "foundation/events.h"

namespace lumenhold::mobile {

inline constexpr const char* kChannelStatusEvent = "mobile-channel-status";

class MobileBridge;

// Where a bridge's status events go, and the smart-control fields of their
// snapshot (MobileBridge::report_status_to). Empty: the events go nowhere,
// and the service reads as not answering.
struct ChannelStatusReports {
  foundation::EventSink events;
  codex_toolbox::RemoteProbe probe;
};

// What the event carries: the snapshot (read from the store again), or the
// line {"channel", "status", "lastError", "updatedAt"} the page puts on the
// card of that channel in the snapshot it holds (read from nowhere).
enum class StatusEvent { kSnapshot, kLine };

// Sets `status`, `lastError` (the error as given; blank clears nothing of it)
// and `updatedAt` of the channel's card as the loads show it, under the
// store's lock, so no other writer's change is lost and none is overwritten.
// A channel without a card changes nothing but is still sent. Writes no
// file; never fails. The event goes to the sink and probe `bridge` was
// handed.
void set_mobile_channel_status(const MobileBridge& bridge, std::string_view channel,
                               std::string_view status, std::string_view error,
                               StatusEvent event = StatusEvent::kSnapshot);

}  // namespace lumenhold::mobile
