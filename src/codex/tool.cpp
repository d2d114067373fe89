#include "codex/tool.h"

#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "codex/runtime_backup.h"

namespace lumenhold::codex {

profiles::ToolDescriptor codex_tool() {
  profiles::ToolDescriptor t;
  t.key = "codex";
  t.title = "Codex";
  t.entries = profiles::entries_of(codex_store());
  t.mark_active = profiles::mark_active_of(codex_store());
  t.switch_to = [](foundation::AppState&, const std::string& id) {
    return switch_codex_profile(id);
  };
  t.backups.store = profiles::BackupStore{
      "codex", "codex", kCodexProfilesFileName,
      [](std::string_view text) { return codex_store().check(text); }, &codex_store().mutex()};
  t.backups.runtime = codex_runtime_files();
  return t;
}

}  // namespace lumenhold::codex
