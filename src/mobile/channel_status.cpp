/*
 * Reports one channel's status change in three steps: a log line, the card line kept in the
 * bridge's memory, and an event to the sink the bridge was handed. Sink and probe sit in one
 * immutable object that is swapped whole under a mutex, so a reporting thread never sees the sink
 * of one setting with the probe of another. Without a sink the report ends after the memory step.
 */
#include "mobile/channel_status.h"

#include <memory>
#include <mutex>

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
                               std::string_view status, std::string_view error, StatusEvent event) {
  std::string line =
      "[mobile-control][status][" + std::string(channel) + "] " + std::string(status);
  if (!foundation::trim(error).empty()) line += " | error=" + std::string(error);
  foundation::log_info(line);

  const std::string name = codex_toolbox::normalize_channel_name(channel);
  // One time for both the kept line and the event, so the page and a later load show the same
  // `updatedAt`.
  const std::string at = foundation::now_millis_string();
  bridge.card_status_lines().keep(name, std::string(status), std::string(error), at);
  // The copied pointer keeps sink and probe alive while the event goes out with the mutex
  // released.
  const std::shared_ptr<const ChannelStatusReports> reports = bridge.status_reports();
  const ChannelStatusReports none;
  const ChannelStatusReports& to = reports ? *reports : none;
  // The snapshot reads the store again: not for a bridge nobody listens to.
  if (!to.events) return;
  if (event == StatusEvent::kLine) {
    foundation::OrderedJson line;
    line["channel"] = name;
    line["status"] = std::string(status);
    line["lastError"] = std::string(error);
    line["updatedAt"] = at;
    foundation::emit_to(to.events, kChannelStatusEvent, line);
    return;
  }
  foundation::emit_to(
      to.events, kChannelStatusEvent,
      codex_toolbox::to_json(codex_toolbox::build_codex_toolbox_snapshot(to.probe)));
}

}  // namespace lumenhold::mobile
