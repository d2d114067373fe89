// The setup step: the program's start-up work, run once on the UI thread
// after the host has made the page reachable.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/page_host.h"
#include "shell/tray.h"

namespace lumenhold::smart_control {
class SmartControl;
}  // namespace lumenhold::smart_control

namespace lumenhold::mobile {
class MobileBridge;
}  // namespace lumenhold::mobile

namespace lumenhold::shell {

class DeepLinkRouter;

struct SetupInputs {
  // A start-up remark about the host choice, logged as a warning when set.
  std::string host_note;
  // The program's arguments, its path first.
  std::vector<std::string> args;
  // The tray of a desktop host; null for a host without one.
  Tray* tray = nullptr;
  // Where the start-up links go; null: they are not followed.
  DeepLinkRouter* links = nullptr;
  // The program's smart control, which the mobile remote's restore starts;
  // null: the remote is not restored.
  smart_control::SmartControl* smart_control = nullptr;
  // The program's mobile bridge, whose channels the restore starts; null:
  // the remote is not restored.
  mobile::MobileBridge* mobile = nullptr;
  // Runs the steps that may wait for the master key (the tools' start-up
  // steps, the plain-key migration) off the UI thread, so that a keyring
  // showing its unlock prompt holds neither the page nor the exit; null:
  // they run on this thread.
  std::function<void(std::function<void()>)> in_background;
};

// Every step is best effort (logged and passed over) except the tray, whose
// failure is returned and ends start-up.
Status setup_app(PageHost& host, const ApplicationContext& context, const SetupInputs& inputs);

}  // namespace lumenhold::shell
