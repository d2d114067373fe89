/*
 * Builds the program's long-lived tool objects on first use: the Claude proxy, the descriptor list
 * wired to it, and the tray's rows derived from that list. Function-local statics set the order,
 * since tray_tools() asks for tool_descriptors(), which in turn asks for proxy_server().
 */
#include "shell/tools.h"

#include "claude/proxy_routing.h"
#include "claude/tool.h"
#include "claude_desktop/tool.h"
#include "codex/tool.h"
#include "commands/claude_desktop_commands.h"
#include "commands/codex_commands.h"
#include "gemini/tool.h"
#include "grok/tool.h"
#include "opencode/tool.h"
#include "shell/tray_menu.h"

namespace lumenhold::shell {

claude_proxy::ProxyServer& proxy_server() {
  // The static is a reference to a heap object, so no destructor runs at exit, and the follower is
  // made once, with the first call.
  static claude_proxy::ProxyServer& proxy = *new claude_proxy::ProxyServer();
  // Its pool and primary follow every save of the Claude store.
  static const claude::StoreFollower& follower = *new claude::StoreFollower(proxy);
  (void)follower;
  return proxy;
}

const std::vector<profiles::ToolDescriptor>& tool_descriptors() {
  static const std::vector<profiles::ToolDescriptor> tools = [] {
    // Held by the claude_desktop descriptor for the program's life.
    static const claude_desktop::GatewayControl& gateway = *new claude_desktop::GatewayControl(
        commands::claude_desktop_gateway_control(proxy_server()));
    return std::vector<profiles::ToolDescriptor>{
        claude::claude_tool(proxy_server()),
        codex::codex_tool(commands::codex_control_url_of(&program_smart_control())),
        gemini::gemini_tool(),
        grok::grok_tool(),
        opencode::opencode_tool(),
        claude_desktop::claude_desktop_tool(gateway),
    };
  }();
  return tools;
}

const std::vector<TrayTool>& tray_tools() {
  static const std::vector<TrayTool> tools = [] {
    std::vector<TrayTool> out;
    for (const auto& d : tool_descriptors()) {
      if (!d.in_tray) continue;
      // The loader keeps a reference into the static descriptor list, not a copy, so that list
      // must stay unchanged once built.
      out.push_back({d.key, d.title, [&d] { return profiles::entries_of(d); }, d.switch_to});
    }
    return out;
  }();
  return tools;
}

void install_tools(std::function<void()> saved) {
  // `saved` is copied for each tool; moving it would leave the later tools without a callback.
  for (const auto& tool : tool_descriptors()) profiles::install_tool(tool, saved);
}

}  // namespace lumenhold::shell
