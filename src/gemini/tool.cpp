#include "gemini/tool.h"

#include "gemini/profile_store.h"
#include "gemini/switch.h"

namespace lumenhold::gemini {

profiles::ToolDescriptor gemini_tool() {
  profiles::ToolDescriptor t;
  t.key = "gemini";
  t.title = "Gemini";
  t.entries = profiles::entries_of(gemini_store());
  t.switch_to = [](foundation::AppState&, const std::string& id) {
    return switch_gemini_profile(id);
  };
  t.backups.store = profiles::BackupStore{
      "gemini", "gemini", kGeminiProfilesFileName,
      [](std::string_view text) { return gemini_store().check(text); }, &gemini_store().mutex()};
  return t;
}

}  // namespace lumenhold::gemini
