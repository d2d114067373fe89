// The smart-control status probe: asks the local control service whether
// Codex holds its channel and writes the answer into the mobile remote's
// smart-control fields. Results pass through the short status cache, so the
// page's quick refreshes send no request each time. Never fails, never saves.
#pragma once

#include "codex_toolbox/state.h"
#include "smart_control/control_state.h"

namespace lumenhold::smart_control {

class ControlChannel;

SmartControlProbeResult probe_smart_control_status(ControlChannel& channel,
                                                   codex_toolbox::RemoteDeviceState& remote);

}  // namespace lumenhold::smart_control
