#include "claude_desktop/tool.h"

#include "claude_desktop/profile_store.h"

namespace lumenhold::claude_desktop {

profiles::ToolDescriptor claude_desktop_tool() {
  const ClaudeDesktopStore& store = claude_desktop_store();
  profiles::ToolDescriptor t;
  t.key = "claude_desktop";
  t.title = "Claude Desktop";
  t.mark_active = profiles::mark_active_of(store);
  // Names the store a journal speaks of; never registered with the backups.
  t.backups.store = profiles::BackupStore{t.key, "claude_desktop", store.layout().file_name,
                                          nullptr, &store.mutex()};
  return t;
}

}  // namespace lumenhold::claude_desktop
