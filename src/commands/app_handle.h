// What a command body receives besides its page values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "foundation/app_state.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::commands {

// The shell's handle to the running application, implemented by the shell and
// by test fakes. Every member may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends one event to every connected page; fire-and-forget.
  virtual void emit(std::string_view event, const foundation::OrderedJson& payload) = 0;

  // The folder dialog (not on the UI thread): the chosen local folder, or
  // nothing on cancel. Error: the host has no dialog.
  virtual Result<std::optional<std::string>> pick_folder() {
    return Err("命令 pick_data_dir 尚未实现");
  }
};

// What a body returns: its result as JSON, or the error text.
using CommandResult = Result<foundation::OrderedJson>;

struct CommandDef;

struct CommandContext {
  std::string_view name;
  const Args& args;
  AppHandle& app;
  foundation::AppState& state;
  const CommandDef* command = nullptr;  // the row being run
};

}  // namespace lumenhold::commands
