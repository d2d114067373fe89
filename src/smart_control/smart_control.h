// Smart control as one object: the channel Codex holds (protocol.h) and the
// local control service on it (service.h). The shell owns the program's one
// and lends it to the commands (commands/app_services.h) and through them to
// the mobile remote; a test builds its own and hands it to what it drives.
// Any thread may call any member.
#pragma once

#include <cstddef>
#include <string>

#include "codex_toolbox/snapshot.h"
#include "platform/result.h"
#include "smart_control/control_state.h"
#include "smart_control/protocol.h"
#include "smart_control/service.h"

namespace lumenhold::smart_control {

class SmartControl {
 public:
  struct Options {
    Timings timings;
    std::size_t in_flight_limit = 0;  // 0: kControlInFlightLimit
  };
  SmartControl() : SmartControl(Options{}) {}
  explicit SmartControl(Options options);
  SmartControl(const SmartControl&) = delete;
  SmartControl& operator=(const SmartControl&) = delete;

  ControlChannel& channel() { return channel_; }
  LocalControlService& service() { return service_; }

  // `start_smart_control`: starts the service on the stored URL, pauses,
  // returns the snapshot (probed through this service).
  codex_toolbox::ToolboxSnapshot start();

  // The service's URL with its secret on the stored backend URL: the
  // `chatgpt_base_url` a Codex switch writes.
  std::string codex_control_url();

  // The smart-control fields of a toolbox snapshot, from this service.
  codex_toolbox::RemoteProbe remote_probe();

 private:
  ControlChannel channel_;
  LocalControlService service_;  // after the channel: its sessions use it
};

}  // namespace lumenhold::smart_control
