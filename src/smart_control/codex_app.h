// The running Codex/ChatGPT desktop app: which process is its main
// executable, the debugging port that process owns, and (only when the user
// allowed it) restarting it with one. Processes are read from /proc into the
// "pid<TAB>path" list form that the choice reads, so the choice runs on any
// list; paths are compared with "/" as the separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

struct AppProcessCandidate {
  std::uint32_t pid = 0;
  std::string path;
};

// Lower is better: "openai.codex" 0, a ".../chatgpt[.exe]" 1, else 2; +10 for "classic".
int codex_app_path_rank(std::string_view path);
std::optional<AppProcessCandidate> choose_codex_app_process(std::string_view list);

// The app's processes as list lines, oldest first. Main processes only (no
// "--type=" in the command line) by executable name, or with `by_name` by
// process name without that rule.
std::string codex_app_process_list(bool by_name);

// True when a socket listening on `port` (IPv4 or IPv6) is held open by
// `pid` or one of its descendants.
bool port_owned_by_process_tree(std::uint16_t port, std::uint32_t pid);

// A debugging port of the app process that answers, restarting the app with
// the restart port when LUMENHOLD_CODEX_APP_RESTART=1 allows it. Every error
// means the message cannot reach the app.
Result<std::uint16_t> ensure_codex_app_debug_port(const DeliveryTimings& t);

}  // namespace lumenhold::smart_control
