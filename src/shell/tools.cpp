#include "shell/tools.h"

#include "claude/tool.h"
#include "codex/tool.h"
#include "foundation/app_paths.h"
#include "gemini/tool.h"
#include "grok/tool.h"
#include "shell/tray_menu.h"

namespace lumenhold::shell {
namespace {

// A tool whose area this build does not have yet: its tray submenu shows the
// empty row, a switch cannot be reached from the menu, and its store file
// (and runtime files) are still kept in the backups.
profiles::ToolDescriptor tool_without_area(std::string key, std::string title,
                                           profiles::ToolBackups backups) {
  profiles::ToolDescriptor t;
  t.key = std::move(key);
  t.title = std::move(title);
  t.entries = [] { return std::vector<profiles::ProfileEntry>{}; };
  t.switch_to = [](foundation::AppState&, const std::string&) -> Status {
    return Err("配置未找到");
  };
  t.backups = std::move(backups);
  return t;
}

}  // namespace

const std::vector<profiles::ToolDescriptor>& tool_descriptors() {
  static const std::vector<profiles::ToolDescriptor> tools = [] {
    return std::vector<profiles::ToolDescriptor>{
        claude::claude_tool(),
        codex::codex_tool(),
        gemini::gemini_tool(),
        grok::grok_tool(),
        tool_without_area("opencode", "OpenCode", {}),
    };
  }();
  return tools;
}

const std::vector<TrayTool>& tray_tools() {
  static const std::vector<TrayTool> tools = [] {
    std::vector<TrayTool> out;
    for (const auto& d : tool_descriptors())
      out.push_back({d.key, d.title, d.entries, d.switch_to});
    return out;
  }();
  return tools;
}

void install_tools() {
  for (const auto& tool : tool_descriptors()) profiles::install_tool(tool);
}

}  // namespace lumenhold::shell
