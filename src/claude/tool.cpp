#include "claude/tool.h"

#include "claude/profile_store.h"
#include "claude/proxy_routing.h"
#include "claude/status.h"
#include "claude/switch.h"

namespace lumenhold::claude {

profiles::ToolDescriptor claude_tool() {
  profiles::ToolDescriptor t = profiles::store_tool("claude", "Claude", "profiles", claude_store());
  t.switch_to = [](foundation::AppState& state, const std::string& id) -> Status {
    auto result = apply_claude_profile(state, id);
    if (!result) return std::move(result).take_error();
    if (result->success) return Ok();
    std::string errors;
    for (const std::string& e : result->errors) errors += (errors.empty() ? "" : "; ") + e;
    return Err(errors);
  };
  t.backups.after_store_restore = mark_active_by_claude_settings;
  t.on_startup = restore_proxy_on_startup;
  return t;
}

}  // namespace lumenhold::claude
