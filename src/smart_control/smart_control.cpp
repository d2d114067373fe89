/*
 * Ties one control channel to its local service: start launches the service on the stored URL,
 * pauses, then builds a snapshot with a probe of that channel.
 */
#include "smart_control/smart_control.h"

#include <thread>

#include "codex_toolbox/state_store.h"
#include "smart_control/probe.h"

namespace lumenhold::smart_control {

SmartControl::SmartControl(Options options)
    : channel_(options.timings), service_(channel_, options.in_flight_limit) {}

codex_toolbox::ToolboxSnapshot SmartControl::start() {
  const codex_toolbox::ToolboxState state = codex_toolbox::load_toolbox_state();
  service_.ensure(state.mobile_remote.remote_control_backend_url);
  std::this_thread::sleep_for(channel_.timings().start_pause);
  return codex_toolbox::build_codex_toolbox_snapshot(remote_probe());
}

codex_toolbox::RemoteProbe SmartControl::remote_probe() {
  // Captures this, so the returned probe must not be called after the SmartControl is gone.
  return [this](codex_toolbox::RemoteDeviceState& remote) {
    (void)probe_smart_control_status(channel_, remote);
  };
}

std::string SmartControl::codex_control_url() {
  return channel_.backend_url(
      codex_toolbox::load_toolbox_state().mobile_remote.remote_control_backend_url);
}

}  // namespace lumenhold::smart_control
