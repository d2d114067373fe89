#include "gemini/tool.h"

#include "gemini/profile_store.h"
#include "gemini/switch.h"

namespace lumenhold::gemini {

profiles::ToolDescriptor gemini_tool() {
  profiles::ToolDescriptor t = profiles::store_tool("gemini", "Gemini", "gemini", gemini_store());
  t.switch_to = [](foundation::AppState&, const std::string& id) {
    return switch_gemini_profile(id);
  };
  return t;
}

}  // namespace lumenhold::gemini
