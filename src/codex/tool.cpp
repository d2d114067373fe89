#include "codex/tool.h"

#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "codex/runtime_backup.h"

namespace lumenhold::codex {

profiles::ToolDescriptor codex_tool() {
  profiles::ToolDescriptor t = profiles::store_tool("codex", "Codex", "codex", codex_store());
  t.switch_to = [](foundation::AppState&, const std::string& id) {
    return switch_codex_profile(id);
  };
  t.backups.runtime = codex_runtime_files();
  return t;
}

}  // namespace lumenhold::codex
