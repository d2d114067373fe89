#include "mobile/channel_status.h"

#include <memory>
#include <mutex>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/bridge.h"

namespace lumenhold::mobile {

void MobileBridge::report_status_to(ChannelStatusReports reports) {
  auto next = std::make_shared<const ChannelStatusReports>(std::move(reports));
  std::lock_guard lock(reports_mutex_);
  reports_ = std::move(next);
}

std::shared_ptr<const ChannelStatusReports> MobileBridge::status_reports() const {
  std::lock_guard lock(reports_mutex_);
  return reports_;
}

void set_mobile_channel_status(const MobileBridge& bridge, std::string_view channel,
                               std::string_view status, std::string_view error) {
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
  const std::shared_ptr<const ChannelStatusReports> reports = bridge.status_reports();
  const ChannelStatusReports none;
  const ChannelStatusReports& to = reports ? *reports : none;
  // The snapshot reads the store again: not for a bridge nobody listens to.
  if (!to.events) return;
  foundation::emit_to(
      to.events, kChannelStatusEvent,
      codex_toolbox::to_json(codex_toolbox::build_codex_toolbox_snapshot(to.probe)));
}

}  // namespace lumenhold::mobile
