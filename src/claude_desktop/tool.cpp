#include "claude_desktop/tool.h"

#include "claude_desktop/profile_store.h"

namespace lumenhold::claude_desktop {

profiles::ToolDescriptor claude_desktop_tool() {
  profiles::ToolDescriptor t = profiles::store_tool("claude_desktop", "Claude Desktop",
                                                    "claude_desktop", claude_desktop_store());
  t.entries = nullptr;
  return t;
}

}  // namespace lumenhold::claude_desktop
