// Delivering one chat message into a bound Codex thread and bringing back
// Codex's answer. Three routes in order: a turn on the protocol channel; the
// desktop app driven through its debugging port (the answer read from the
// thread's rollout file, else the page); last, the Codex CLI resuming the
// thread. A later route runs only when the message certainly did not reach
// Codex, so a message is never taken twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

class ControlChannel;

// Blocking, minutes at worst. The error is the delivery's final text.
Result<std::string> deliver_prompt(ControlChannel& channel, const std::string& thread_id,
                                   const std::string& prompt, const std::string& cwd);

// A route's end. NotDelivered hands over to the next route; Failed is final.
struct RouteEnd {
  enum Kind { Replied, NotDelivered, Failed } kind;
  std::string text;
};

// Every route waits by the channel's delivery timings
// (ControlChannel::delivery_timings).
// The desktop app with the reply baseline of the rollout file; the channel
// keeps the thread it opened last.
RouteEnd desktop_app_route(ControlChannel& channel, const std::string& thread_id,
                           const std::string& prompt, std::uint64_t baseline);
// The Codex CLI resuming the thread; Replied or Failed.
RouteEnd cli_route(const std::string& thread_id, const std::string& prompt, const std::string& cwd,
                   const DeliveryTimings& t);

// The rollout file's assistant reply count now (0 without a file).
std::uint64_t session_reply_baseline(std::string_view thread_id);
// A reply that appeared above `baseline` in the rollout file and stayed the
// same for the stable wait, within `limit`. Errors: "未能定位该会话的存档文件",
// "等待会话文件出现新回复超时".
Result<std::string> session_file_reply(std::string_view thread_id, std::uint64_t baseline,
                                       std::chrono::milliseconds limit, const DeliveryTimings& t);

// The log preview: 240 characters, "…" appended when there were more.
std::string prompt_preview(std::string_view prompt);

// The page scripts: submission (with "__PROMPT_JSON__" in place of the
// prompt) and the read-only poll giving {busy, last, count}.
extern const char* const kCodexInjectScript;
extern const char* const kCodexReplyPollScript;
std::string inject_script_for(std::string_view prompt);

}  // namespace lumenhold::smart_control
