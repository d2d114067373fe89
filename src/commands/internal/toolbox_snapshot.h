// Toolbox snapshots as the commands return them. The bodies of the lower
// areas build them without the smart-control status, which only the program's
// smart control can tell; the command fills it in from the one it is lent
// (without one the service reads as not answering, as the bodies leave it).
#pragma once

#include <utility>

#include "codex_toolbox/snapshot.h"
#include "commands/app_handle.h"
#include "commands/app_services.h"
#include "smart_control/smart_control.h"

namespace lumenhold::commands::internal {

inline codex_toolbox::RemoteProbe remote_probe_of(const AppServices& services) {
  if (!services.smart_control) return {};
  return services.smart_control->remote_probe();
}

inline CommandResult as_probed_snapshot(const CommandContext& ctx,
                                        Result<codex_toolbox::ToolboxSnapshot> snapshot) {
  if (!snapshot) return std::move(snapshot).take_error();
  if (auto probe = remote_probe_of(ctx.services))
    codex_toolbox::probe_smart_control_status(snapshot->mobile_remote, probe);
  return codex_toolbox::to_json(*snapshot);
}

}  // namespace lumenhold::commands::internal
