#include "grok/tool.h"

#include "grok/config_writer.h"
#include "grok/profile_commands.h"
#include "grok/profile_store.h"

namespace lumenhold::grok {

profiles::ToolDescriptor grok_tool() {
  profiles::ToolDescriptor t = profiles::store_tool("grok", "Grok", "grok", grok_store());
  t.switch_to = [](foundation::AppState&, const std::string& id) {
    return switch_grok_profile(id);
  };
  t.backups.runtime =
      profiles::RuntimeFiles{"grok-runtime", {{"config", "toml", grok_config_path, "grok_config"}}};
  return t;
}

}  // namespace lumenhold::grok
