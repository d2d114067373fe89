#include "smart_control/smart_control.h"

#include <thread>

#include "codex_toolbox/state_store.h"
#include "foundation/app_hooks.h"
#include "smart_control/delivery.h"
#include "smart_control/probe.h"

namespace lumenhold::smart_control {

SmartControl::SmartControl(Options options)
    : channel_(options.timings), service_(channel_, options.in_flight_limit) {}

codex_toolbox::ToolboxSnapshot SmartControl::start() {
  const codex_toolbox::ToolboxState state = codex_toolbox::load_toolbox_state();
  service_.ensure(state.mobile_remote.remote_control_backend_url);
  std::this_thread::sleep_for(channel_.timings().start_pause);
  return codex_toolbox::build_codex_toolbox_snapshot();
}

void SmartControl::install_hooks() {
  codex_toolbox::set_smart_control_probe([this](codex_toolbox::RemoteDeviceState& remote) {
    (void)probe_smart_control_status(channel_, remote);
  });
  foundation::set_codex_control_url_hook([this] {
    return channel_.backend_url(
        codex_toolbox::load_toolbox_state().mobile_remote.remote_control_backend_url);
  });
}

void SmartControl::remove_hooks() {
  codex_toolbox::set_smart_control_probe(nullptr);
  foundation::set_codex_control_url_hook(nullptr);
}

SmartControl& program_smart_control() {
  // Never destroyed: a detached worker may still probe while the process ends.
  static SmartControl* program = new SmartControl();
  return *program;
}

void ensure_local_control_service(std::string_view configured_url) {
  program_smart_control().service().ensure(configured_url);
}

void request_local_control_stop() { program_smart_control().service().stop(); }

bool local_control_service_running() { return program_smart_control().service().running(); }

std::optional<std::uint16_t> local_control_port() {
  return program_smart_control().service().port();
}

SmartControlProbeResult probe_smart_control_status(codex_toolbox::RemoteDeviceState& remote) {
  return probe_smart_control_status(program_smart_control().channel(), remote);
}

Result<std::string> send_prompt_to_codex(const std::string& thread_id, const std::string& prompt,
                                         const std::string& cwd) {
  return deliver_prompt(program_smart_control().channel(), thread_id, prompt, cwd);
}

}  // namespace lumenhold::smart_control
