// The chat channels the mobile bridge drives, and the flags that let its
// start, stop and connections run on different threads.
//
// Each channel's room (src/channels/<name>/) describes the channel in one
// ChannelDescriptor: its texts, how it reads an inbound message, which card
// fields are its credentials, its start probe, and its connection (start,
// stop, reply sender, clear of its binding work). The rooms register their
// descriptors at start-up; the bridge (cards, status, lifecycle, dispatch)
// reaches a channel only through this registry. An unregistered channel
// stops nothing, counts as not running, and its start and sender fail with
// a text naming the channel. Every function here may be called from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/state.h"
#include "foundation/http_client.h"
#include "foundation/json.h"
#include "platform/result.h"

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
LifecycleFlags& lifecycle_flags();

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

  // The card fields the channel needs, each not blank, to connect.
  std::vector<std::string MobileChannelBinding::*> credential_fields;
  // The start worker's check of a card with its credentials.
  std::function<Result<ProbeOutcome>(foundation::HttpClient& client,
                                     const MobileChannelBinding& card)>
      probe;
  // A clear ends the binding work before the connection (else after it).
  bool clear_before_stop = false;

  // The connection's running flag (WECHAT_LISTENER_RUNNING,
  // QQ_GATEWAY_RUNNING, LARK_BRIDGE_RUNNING); it outlives the registry.
  RunningFlag* flag = nullptr;
  ChannelConnection connection;
};

// Registers a channel, replacing one of the same key in its place; a new
// key is appended. The registration order is the order the remote starts,
// stops and watches the channels in.
void register_channel(ChannelDescriptor descriptor);
// The channel's descriptor (the registry's copy at the call), or nullptr.
std::shared_ptr<const ChannelDescriptor> find_channel(std::string_view key);
// The registered keys, in registration order.
std::vector<std::string> registered_channels();

// The user's name of a registered channel; other names unchanged.
std::string channel_label(std::string_view channel);

// Replaces (or, with an empty value, empties) a registered channel's
// connection. Other names are ignored. The running flag stays as it is.
void install_channel_connection(std::string_view channel, ChannelConnection connection);

// The registered channel's running flag; nullptr for any other name.
RunningFlag* connection_flag(std::string_view channel);
bool connection_running(std::string_view channel);

// Error of an empty connection: "{label}连接尚未接入".
Status start_channel_connection(std::string_view channel, const MobileChannelBinding& card);
void stop_channel_connection(std::string_view channel);
void clear_channel_work(std::string_view channel);
// Error of an empty sender: "{label}通道尚未接入消息发送".
Status send_channel_reply(std::string_view channel, const MobileChannelBinding& card,
                          const foundation::Json& message, std::string_view text);

}  // namespace lumenhold::mobile
