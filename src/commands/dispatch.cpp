/*
 * Takes a named call from lookup to a completed reply. The constructor indexes the table by name
 * length, dispatch_command finds the row there and picks the thread by its kind, and each route
 * ends in run, which takes the arguments, calls the body and resolves or rejects. Queued tasks
 * capture the dispatcher and a pointer into the table, so both must outlive them.
 */
#include "commands/dispatch.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lumenhold::commands {

Dispatcher::Dispatcher(AppHandle& app, foundation::AppState& state, WorkerPool& pool,
                       std::span<const CommandDef> table,
                       std::span<const profiles::ToolDescriptor> tools, AppServices services)
    : app_(app),
      state_(state),
      pool_(pool),
      table_(table),
      tools_(tools),
      services_(std::move(services)) {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    const std::size_t n = table_[i].name.size();
    // A 12-byte name lands in by_length_[12]. A row whose name exceeds kMaxNameLength gets no
    // bucket, so no call can reach it.
    if (n <= kMaxNameLength) by_length_[n].push_back(static_cast<std::uint16_t>(i));
  }
}

const CommandDef* Dispatcher::find_command(std::string_view name) const {
  // Keeps the index below inside the array, whose last bucket is kMaxNameLength.
  if (name.size() > kMaxNameLength) return nullptr;
  for (std::uint16_t i : by_length_[name.size()]) {
    if (table_[i].name == name) return &table_[i];
  }
  return nullptr;
}

bool Dispatcher::dispatch_command(CommandCall& call) {
  const CommandDef* command = find_command(call.name);
  if (command == nullptr) return false;
  if (command->kind == RunKind::kImmediate) {
    // Moved to a local so that the caller's call ends up moved-from here as on the other routes.
    CommandCall own = std::move(call);
    run(*command, own);
  } else if (command->kind == RunKind::kInOrder) {
    auto task = std::make_shared<CommandCall>(std::move(call));
    std::lock_guard lock(in_order_mutex_);
    in_order_.push_back([this, command, task] { run(*command, *task); });
    if (!in_order_running_) {
      // Set under the same lock as the push, so at most one pool task drains the queue and the
      // order holds.
      in_order_running_ = true;
      pool_.spawn([this] { run_in_order(); });
    }
  } else {
    // std::function needs a copyable target; the call itself moves once.
    auto task = std::make_shared<CommandCall>(std::move(call));
    // Opened here, not when a worker picks it up, so a cancel while it waits is its own.
    std::shared_ptr<foundation::OpenSwitch> open;
    if (command->opens_switch) open = std::make_shared<foundation::OpenSwitch>(state_);
    // The lambda does not use open; capturing it keeps the switch open for as long as the task
    // exists.
    pool_.spawn([this, command, task, open] { run(*command, *task); });
  }
  return true;
}

void Dispatcher::run_in_order() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(in_order_mutex_);
      if (in_order_.empty()) {
        // Cleared under the lock that saw the queue empty: a later push then finds false and
        // spawns a new runner, so no call is left waiting.
        in_order_running_ = false;
        return;
      }
      next = std::move(in_order_.front());
      in_order_.pop_front();
    }
    // Called without the lock, so dispatch_command can queue more calls while a body works.
    next();
  }
}

void Dispatcher::run(const CommandDef& command, CommandCall& call) {
  auto args = take_args(command.name, command.params, call.args);
  if (!args) {
    call.reply.reject(args.error());
    return;
  }
  CommandContext ctx{command.name, *args, app_, state_, &command, tools_, services_, {}};
  std::optional<CommandResult> result;
  try {
    result.emplace(command.body(ctx));
  } catch (const std::exception& e) {
    // The body aborted instead of returning: the command's failure prefix
    // (background work) and the description of what went wrong.
    call.reply.reject(std::string(command.failure_prefix) + e.what());
    return;
  } catch (...) {
    call.reply.reject(std::string(command.failure_prefix) + "unknown failure");
    return;
  }
  if (!*result) {
    // error_path is whatever the body stored before it failed, such as the folder that open_folder
    // names.
    call.reply.reject(result->error(), ctx.error_path);
    return;
  }
  std::string json;
  // Serialized before resolve, so a failing dump can still reject a reply that has not been
  // completed.
  try {
    json = result->value().dump();  // strict: invalid UTF-8 is the writer's error
  } catch (const std::exception& e) {
    call.reply.reject(e.what());
    return;
  }
  call.reply.resolve(std::move(json));
}

}  // namespace lumenhold::commands
