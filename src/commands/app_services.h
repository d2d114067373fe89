// The long-lived services the shell builds at start-up and lends every
// command, in place of process-wide slots: smart control's channel and
// service, the Claude proxy's server, the pages' events, the tray refresh,
// the global hotkey, and what the updater needs of the running program. A
// test builds its own and hands it to its Dispatcher.
#pragma once

#include <functional>

#include "foundation/events.h"
#include "foundation/settings.h"
#include "updates/signed_update.h"

namespace lumenhold::smart_control {
class SmartControl;
}  // namespace lumenhold::smart_control

namespace lumenhold::mobile {
class MobileBridge;
}  // namespace lumenhold::mobile

namespace lumenhold::claude_proxy {
class ProxyServer;
}  // namespace lumenhold::claude_proxy

namespace lumenhold::commands {

// The answers of a command whose service the host lent none of.
inline constexpr const char* kNoSmartControl = "此界面没有智能控制服务";
inline constexpr const char* kNoMobileBridge = "此界面没有手机通道";
inline constexpr const char* kNoClaudeProxy = "此界面没有本地代理";

struct AppServices {
  // Null only in tests that run no smart-control command and neither start
  // nor stop the mobile remote; such a command answers kNoSmartControl.
  smart_control::SmartControl* smart_control = nullptr;
  // The mobile remote's bridge, with the chat channels registered. Null only
  // in tests that run no mobile remote, binding, QR or Lark registration
  // command; such a command answers kNoMobileBridge.
  mobile::MobileBridge* mobile = nullptr;
  // Null only in tests that run no Claude or Claude Desktop switch, sync or
  // provider status, no snapshot restore and no proxy or gateway status,
  // health or breaker reset; such a command answers kNoClaudeProxy.
  claude_proxy::ProxyServer* proxy = nullptr;
  // Every connected page: what switches, plug-in installs and other long
  // work report as they go. Empty: the events go nowhere.
  foundation::EventSink events{};
  // Rebuilds the tray menu from the stores (after a backup's restore). Empty
  // in a host without a tray.
  std::function<void()> refresh_tray{};
  // The running version, the program an install replaces, the instance
  // lock's release and reclaim, and the restart.
  updates::UpdaterHooks updater{};
  // The window host's hotkey; empty in a host without one.
  foundation::HotkeyHook hotkey{};
};

}  // namespace lumenhold::commands
