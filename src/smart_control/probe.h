// The smart-control status probe: asks the local control service whether
// Codex holds its channel and writes the answer into the mobile remote's
// smart-control fields. Results pass through the short status cache, so the
// page's quick refreshes send no request each time. Never fails, never saves.
#pragma once

#include "codex_toolbox/state.h"
#include "smart_control/control_state.h"

namespace lumenhold::smart_control {

SmartControlProbeResult probe_smart_control_status(codex_toolbox::RemoteDeviceState& remote);

// Puts smart control into the lower areas at start-up: the probe into the
// toolbox snapshot and the service's URL with its secret into Codex's
// config.toml writer.
void install_smart_control_hooks();

}  // namespace lumenhold::smart_control
