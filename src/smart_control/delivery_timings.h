// The waits, ports and limits of delivering a chat message to Codex, as one
// record on an injectable monotonic clock and sleeper, so tests run the
// long waits on a test clock and use free ports instead of a real
// browser's 9222.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumenhold::smart_control {

using std::chrono::milliseconds;

struct DeliveryTimings {
  std::vector<std::uint16_t> candidate_ports{9229, 9222, 9223, 9230};
  std::uint16_t restart_port = 9229;

  milliseconds initialize{30000};  // initialize answer on the channel
  milliseconds turn{180000};       // turn/start answer on the channel
  milliseconds open_same{700};     // after opening the thread opened last
  milliseconds open_other{2000};   // after opening another thread
  milliseconds reopen_window{600000};
  milliseconds session_capture{300000};
  milliseconds session_poll{2000};
  milliseconds page_capture{240000};
  milliseconds page_poll{3000};
  milliseconds stable{3000};          // a reply unchanged this long is final
  milliseconds cdp_handshake{30000};  // the connect, the upgrade, the closing handshake
  milliseconds cdp_read{30000};       // silence past it sends a ping
  milliseconds cdp_write{10000};
  milliseconds cdp_idle{330000};
  milliseconds cdp_total{360000};
  milliseconds port_probe{800};
  milliseconds target_list{3000};
  milliseconds target_retry{500};
  unsigned target_attempts = 20;
  milliseconds kill_grace{3000};
  milliseconds restart_pause{1500};
  milliseconds restart_poll{500};
  unsigned restart_polls = 60;
  milliseconds cli{300000};
  milliseconds cli_poll{500};

  // Monotonic time and a sleep; the defaults are the steady clock's.
  std::function<milliseconds()> now;
  std::function<void(milliseconds)> sleep;
};

// `t` with the steady clock and a real sleep where it has none. Each channel
// keeps its own record (ControlChannel::delivery_timings); what runs without
// a channel is handed one.
DeliveryTimings with_real_clock(DeliveryTimings t);

}  // namespace lumenhold::smart_control
