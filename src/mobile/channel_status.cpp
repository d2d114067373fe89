#include "mobile/channel_status.h"

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace lumenhold::mobile {

void set_mobile_channel_status(std::string_view channel, std::string_view status,
                               std::string_view error) {
  std::string line =
      "[mobile-control][status][" + std::string(channel) + "] " + std::string(status);
  if (!foundation::trim(error).empty()) line += " | error=" + std::string(error);
  foundation::log_info(line);

  const std::string name = codex_toolbox::normalize_channel_name(channel);
  // A failed save is dropped: the event then shows the state on disk.
  (void)codex_toolbox::update_toolbox_state([&](codex_toolbox::ToolboxState& state) -> Status {
    auto* card = codex_toolbox::find_channel_card(state.mobile_channels, name);
    if (card) {
      card->status = std::string(status);
      card->last_error = std::string(error);
      card->updated_at = foundation::now_millis_string();
    }
    return Ok();
  });
  foundation::emit_event(kChannelStatusEvent,
                         codex_toolbox::to_json(codex_toolbox::build_codex_toolbox_snapshot()));
}

}  // namespace lumenhold::mobile
