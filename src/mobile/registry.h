// What the mobile bridge (bridge.h) knows of a chat channel, and the flags
// that let its start, stop and connections run on different threads.
//
// Each channel's room (src/channels/<name>/) describes the channel in one
// ChannelDescriptor: its texts, how it reads an inbound message, its card's
// rules (credential fields, aliases, default host, QR freshness), its start
// probe, and its connection (start,
// stop, reply sender, clear of its binding work). The rooms register their
// descriptors into the bridge at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/channel_card.h"
#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {
struct MobileChannelBinding;
}  // namespace lumenhold::codex_toolbox

namespace lumenhold::mobile {

using codex_toolbox::MobileChannelBinding;

// The running flag of one connection, with a generation: each raise starts a
// new generation, so a listener or reader that outlived a stop and restart
// can tell it is stale and must neither go on nor lower the new one's flag.
// Lock-free; false (lowered) at program start.
class RunningFlag {
 public:
  // Raises the flag; the new generation, or nothing when it was raised
  // already (the connection runs: start nothing).
  std::optional<std::uint64_t> raise();
  // Lowers the flag only while `generation` is the current one (the
  // connection's own end). False when it was stale or already lowered.
  bool lower(std::uint64_t generation);
  // Lowers the flag whatever its generation (a stop).
  void lower();
  bool running() const;
  // True while the flag is raised for `generation`.
  bool is_current(std::uint64_t generation) const;

 private:
  // generation * 2 + (running ? 1 : 0)
  std::atomic<std::uint64_t> state_{0};
};

// The lifecycle flags of the remote and its watchdog.
struct LifecycleFlags {
  std::atomic<bool> stop_requested{false};     // MOBILE_STOP_REQUESTED
  std::atomic<bool> start_in_progress{false};  // MOBILE_START_IN_PROGRESS
  std::atomic<bool> watchdog_running{false};   // MOBILE_WATCHDOG_RUNNING
};

// One channel's connection. Any member may be empty.
struct ChannelConnection {
  // Starts the connection with a copy of the card; success also when it
  // already runs (its flag is raised). Error: the start's own text.
  std::function<Status(const MobileChannelBinding& card)> start;
  // Ends the connection if it runs; never fails.
  std::function<void()> stop;
  // Sends one reply (already whole; the sender splits it) to the chat of an
  // inbound message. Error: the sender's text.
  std::function<Status(const MobileChannelBinding& card, const foundation::Json& message,
                       std::string_view text)>
      send;
  // Ends the channel's binding work (QQ: the scan; Lark: the registration).
  std::function<void()> clear;
};

// What the start worker's platform check found: the gateway it reached and
// the card's status line.
struct ProbeOutcome {
  std::string gateway;
  std::string status;
};

// The texts a channel's card and log show; each channel words its own.
struct ChannelTexts {
  // A message's road (dispatch.h).
  std::string no_card;         // the channel has no card
  std::string not_bound;       // disabled, or no thread bound
  std::string thread_missing;  // the bound thread is not among the candidates
  std::string received;        // before Codex is asked
  std::string replied;         // between Codex's reply and the send; "" reports nothing
  std::string synced;          // after the send
  std::string failed;          // the status of a message that failed
  std::string send_failed;     // put before a failed send's error (may be "")
  // Credentials and bindings.
  std::string missing_credentials;  // the prompt of a card that lacks them
  std::string credentials_changed;  // logged when new credentials stop the connection
  // The start worker.
  std::string start_line;         // logged before the start
  std::string start_failed_line;  // logged before the start's error
  std::string start_failed;       // the card's status after a failed start
  // The watchdog.
  std::string watchdog_down;     // logged; the two "{}" are the delay and the attempt
  std::string reconnected;       // the card's status after a restart
  std::string reconnect_failed;  // the card's status after a failed restart
};

struct ChannelDescriptor {
  std::string key;    // "wechat": the card's channel name
  std::string label;  // the user's name of the channel: "微信"
  ChannelTexts texts;

  // Inbound: the member that names a message's sender, whether a message
  // came in a one-to-one chat, and the text to hand to Codex ("" drops the
  // message: empty, or a re-delivery; the channel logs its own lines).
  std::string sender_key;
  std::function<bool(const foundation::Json& message)> one_to_one;
  std::function<std::string(const foundation::Json& message)> take_text;
  bool logs_steps = false;  // the road logs each step

  // The channel's card: its credential fields (the ones it needs, each not
  // blank, to connect; its secrets; its platform's default host), the other
  // names it is written as, its place in a fresh file and when its QR code
  // is no longer shown. The registration keeps them for the toolbox store
  // (`key` is the descriptor's); a descriptor without fields keeps none.
  codex_toolbox::ChannelCardRules card;
  // The start worker's check of a card with its credentials.
  std::function<Result<ProbeOutcome>(net::HttpClient& client, const MobileChannelBinding& card)>
      probe;
  // A clear ends the binding work before the connection (else after it).
  bool clear_before_stop = false;

  // The connection's running flag (WECHAT_LISTENER_RUNNING,
  // QQ_GATEWAY_RUNNING, LARK_BRIDGE_RUNNING), a member of the room's
  // connection object, which it keeps alive.
  std::shared_ptr<RunningFlag> flag;
  ChannelConnection connection;
};

}  // namespace lumenhold::mobile
