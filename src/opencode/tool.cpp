#include "opencode/tool.h"

#include "opencode/profile_store.h"
#include "opencode/switch.h"

namespace lumenhold::opencode {

profiles::ToolDescriptor opencode_tool() {
  profiles::ToolDescriptor t =
      profiles::store_tool("opencode", "OpenCode", "opencode", opencode_store());
  t.switch_to = [](foundation::AppState&, const std::string& id) {
    return switch_opencode_profile(id);
  };
  return t;
}

}  // namespace lumenhold::opencode
