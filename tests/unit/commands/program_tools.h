// The program's six tools over a proxy of their own, as the shell lists
// them, for a dispatcher that walks every tool (the export and import).
#pragma once

#include <vector>

#include "claude/tool.h"
#include "claude_desktop/tool.h"
#include "claude_proxy/proxy_server.h"
#include "codex/tool.h"
#include "commands/app_services.h"
#include "commands/claude_desktop_commands.h"
#include "gemini/tool.h"
#include "grok/tool.h"
#include "opencode/tool.h"
#include "profiles/tool.h"

namespace lumenhold::testing {

struct ProgramTools {
  claude_proxy::ProxyServer proxy;
  claude_desktop::GatewayControl gateway = commands::claude_desktop_gateway_control(proxy);
  std::vector<profiles::ToolDescriptor> list{
      claude::claude_tool(proxy), codex::codex_tool({}),
      gemini::gemini_tool(),      grok::grok_tool(),
      opencode::opencode_tool(),  claude_desktop::claude_desktop_tool(gateway)};

  commands::AppServices services() {
    commands::AppServices services;
    services.proxy = &proxy;
    return services;
  }
};

}  // namespace lumenhold::testing
