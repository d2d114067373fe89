// The one way a background thread reports a channel's status line: the card
// changes, the state is saved, one log line is written and the page gets the
// whole toolbox snapshot as the event "mobile-channel-status".
#pragma once

#include <string_view>

namespace lumenhold::mobile {

inline constexpr const char* kChannelStatusEvent = "mobile-channel-status";

// Sets `status`, `lastError` (the error as given; blank clears nothing of it)
// and `updatedAt` of the channel's card on a fresh load, under the store's
// lock, so no other writer's change is lost. A channel without a card changes
// nothing but is still saved and sent. Never fails: a failed save leaves the
// event showing what is on disk.
void set_mobile_channel_status(std::string_view channel, std::string_view status,
                               std::string_view error);

}  // namespace lumenhold::mobile
