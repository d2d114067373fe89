// What the mobile bridge knows of each platform connection, and the flags
// that let its start, stop and connections run on different threads.
//
// One registry entry per channel ("wechat", "qq", "lark"): how to start the
// connection with a card, stop it, send a reply through it and clear its
// binding work (the QQ scan, the Lark registration). The channel areas
// install their entries; until one is installed the entry stops nothing,
// counts as not running, and its start and sender fail with a text naming
// the channel. Codex is reached the same way: through a hook the shell
// installs. Every function here may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex_toolbox/state.h"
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

// The three channels' names, in the order the store appends their cards.
inline constexpr const char* kMobileChannels[] = {"lark", "wechat", "qq"};

// The user's name of a channel: "微信", "QQ", "飞书"; other names unchanged.
std::string channel_label(std::string_view channel);

// Installs (or, with an empty value, empties) a channel's entry. Names other
// than the three are ignored. The running flags stay as they are.
void install_channel_connection(std::string_view channel, ChannelConnection connection);

// The channel's running flag (WECHAT_LISTENER_RUNNING, QQ_GATEWAY_RUNNING,
// LARK_BRIDGE_RUNNING); nullptr for any other name.
RunningFlag* connection_flag(std::string_view channel);
bool connection_running(std::string_view channel);

// Error of an empty entry: "{label}连接尚未接入".
Status start_channel_connection(std::string_view channel, const MobileChannelBinding& card);
void stop_channel_connection(std::string_view channel);
void clear_channel_work(std::string_view channel);
// Error of an empty entry: "{label}通道尚未接入消息发送".
Status send_channel_reply(std::string_view channel, const MobileChannelBinding& card,
                          const foundation::Json& message, std::string_view text);

// Codex: hands a text to a thread as a new turn and waits for the reply
// (minutes). The shell installs the real one; tests install a fake.
using CodexPromptFn = std::function<Result<std::string>(
    const std::string& thread_id, const std::string& text, const std::string& cwd)>;
void set_codex_prompt_hook(CodexPromptFn hook);
// Error without a hook: "Codex 执行通道尚未接入".
Result<std::string> send_prompt_to_codex(const std::string& thread_id, const std::string& text,
                                         const std::string& cwd);

}  // namespace lumenhold::mobile
