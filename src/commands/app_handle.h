// What a command body receives besides its page values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "commands/path_request.h"
#include "foundation/app_state.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::profiles {
struct ToolDescriptor;
}  // namespace lumenhold::profiles

namespace lumenhold::commands {

// The shell's handle to the running application, implemented by the shell and
// by test fakes. Every member may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends one event to every connected page; fire-and-forget.
  virtual void emit(std::string_view event, const foundation::OrderedJson& payload) = 0;

  // The file dialog (not on the UI thread): the chosen path, or nothing on
  // cancel. Error: the host has no dialog.
  virtual Result<std::optional<std::string>> pick_path(const PathRequest&) {
    return Err(kNoFileDialog);
  }
};

// What a body returns: its result as JSON, or the error text.
using CommandResult = Result<foundation::OrderedJson>;

struct AppServices;
struct CommandDef;

struct CommandContext {
  std::string_view name;
  const Args& args;
  AppHandle& app;
  foundation::AppState& state;
  const CommandDef* command = nullptr;  // the row being run
  // The program's profile tools, for the commands that act on every tool.
  std::span<const profiles::ToolDescriptor> tools;
  // What the shell lends the commands (smart control, the updater's hooks).
  const AppServices& services;
  // Set by a body whose failure is about a folder the page can still show
  // (one no file manager could open); sent beside the error text.
  std::string error_path;
};

}  // namespace lumenhold::commands
