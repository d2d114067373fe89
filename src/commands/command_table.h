// The command table: every command the page can call, in one place.
//
// A row gives the name, where the command runs, its page parameters in the
// order they are taken, its body and, for background commands whose work can
// abort, the failure prefix put before the description of the failed job.
// The table is fixed at build time; nothing registers itself.
#pragma once

#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::commands {

enum class RunKind {
  kImmediate,   // within dispatch_command, on its caller's thread
  kBackground,  // as a task on the worker pool
  // On the worker pool, one at a time in the order they were called: the
  // profile stores' loads and edits, which wait for a store an import or a
  // switch holds, so the main thread's answers (the settings) never do, and
  // the page's edits (two reorders, say) land in the order it made them.
  kInOrder,
};

using CommandBody = CommandResult (*)(CommandContext& ctx);

// An argument view an adapter takes, as the command table test sees it.
struct ViewInfo {
  const void* tag;
  std::vector<std::size_t> (*member_offsets)();
};

namespace internal {

template <class... Views>
inline const ViewInfo kViewInfos[] = {{&kViewTag<Views>, &member_offsets<Views>}...};

template <class... Views>
CommandResult run_adapter(CommandContext& ctx);

}  // namespace internal

// A row. The body is either a plain function of the context, or an adapter
// that also takes argument views, `CommandResult f(CommandContext&, const
// IdArgs&)`, whose views the row's bound parameters fill before it runs.
struct CommandDef {
  CommandDef(std::string_view name, RunKind kind, std::vector<Param> params, CommandBody body,
             std::string_view failure_prefix = {})
      : name(name),
        kind(kind),
        params(std::move(params)),
        body(body),
        failure_prefix(failure_prefix) {}

  template <class View, class... More>
  CommandDef(std::string_view name, RunKind kind, std::vector<Param> params,
             CommandResult (*adapter)(CommandContext&, const View&, const More&...),
             std::string_view failure_prefix = {})
      : name(name),
        kind(kind),
        params(std::move(params)),
        body(&internal::run_adapter<View, More...>),
        failure_prefix(failure_prefix),
        views(internal::kViewInfos<View, More...>),
        adapter(reinterpret_cast<void (*)()>(adapter)) {}

  std::string_view name;
  RunKind kind;
  std::vector<Param> params;
  CommandBody body;
  std::string_view failure_prefix;
  std::span<const ViewInfo> views;  // empty for a plain body
  void (*adapter)() = nullptr;      // the adapter, of the type `views` spell
  // A switch `cancel_switch` stops: open (AppState::open_switch) from the
  // moment it is queued until its task has ended.
  bool opens_switch = false;
};

namespace internal {

template <class... Ts>
struct Distinct : std::true_type {};
template <class T, class... Rest>
struct Distinct<T, Rest...>
    : std::bool_constant<(!std::is_same_v<T, Rest> && ...) && Distinct<Rest...>::value> {};

template <class... Views>
CommandResult run_adapter(CommandContext& ctx) {
  // Values find their view by its type.
  static_assert(Distinct<Views...>::value, "an adapter takes each view type once");
  std::tuple<Views...> views;
  Status fill = std::apply(
      [&](Views&... v) {
        const ViewTarget targets[] = {{&kViewTag<Views>, &v}...};
        return ctx.args.fill(targets);
      },
      views);
  if (!fill) return std::move(fill).take_error();
  using Adapter = CommandResult (*)(CommandContext&, const Views&...);
  const auto adapter = reinterpret_cast<Adapter>(ctx.command->adapter);
  return std::apply([&](const Views&... v) { return adapter(ctx, v...); }, views);
}

}  // namespace internal

// All 146 commands.
std::span<const CommandDef> command_table();

}  // namespace lumenhold::commands
