// Command dispatch: finds a call's command, takes its parameters, runs its
// body on the right thread and completes the call's reply.
//
// Immediate commands run inside dispatch_command, on the calling (main)
// thread, one at a time. Background commands are moved into a task on the
// worker pool and dispatch_command returns at once; nothing tracks the task
// but a switch's: it is held open in AppState until its task ends. In-order
// commands are queued and run on the pool one after the other, in the order
// dispatch_command took them.
// On every path of a handled call the reply is completed exactly once. The
// dispatcher writes no log line.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/app_services.h"
#include "commands/command_call.h"
#include "commands/command_table.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"

namespace lumenhold::commands {

class Dispatcher {
 public:
  // Names longer than this match nothing.
  static constexpr std::size_t kMaxNameLength = 38;

  // `table` and `tools` must outlive the dispatcher; tests pass their own.
  // Every command gets `tools` and `services` in its context (the shell
  // passes shell::tool_descriptors() and the services it built).
  Dispatcher(AppHandle& app, foundation::AppState& state, WorkerPool& pool,
             std::span<const CommandDef> table = command_table(),
             std::span<const profiles::ToolDescriptor> tools = {}, AppServices services = {});

  // Main thread. False when the name is not a command: then nothing ran and
  // `call` is untouched, and the host rejects it with command_not_found.
  // True otherwise: `call` has been moved from and its reply is (or will be)
  // completed.
  bool dispatch_command(CommandCall& call);

  // The row of `name` (exact, case-sensitive), or null. Allocates nothing and
  // compares only with names of the same length.
  const CommandDef* find_command(std::string_view name) const;

 private:
  void run(const CommandDef& command, CommandCall& call);
  // Runs the in-order queue until it is empty.
  void run_in_order();

  AppHandle& app_;
  foundation::AppState& state_;
  WorkerPool& pool_;
  std::span<const CommandDef> table_;
  std::span<const profiles::ToolDescriptor> tools_;
  AppServices services_;
  std::array<std::vector<std::uint16_t>, kMaxNameLength + 1> by_length_;

  std::mutex in_order_mutex_;
  // Guarded by in_order_mutex_: the in-order calls not yet started, and
  // whether a pool task is running them.
  std::deque<std::function<void()>> in_order_;
  bool in_order_running_ = false;
};

}  // namespace lumenhold::commands
