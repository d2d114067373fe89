/*
 * Fills in the descriptor through which the rest of the program drives Gemini as one of its
 * profile tools. Adds from links and exported files go through the checks of the profile store, a
 * confirmed overwrite edits the stored profile directly, and switching is handed to the Gemini
 * switch.
 */
#include "gemini/tool.h"

#include "gemini/profile_store.h"
#include "gemini/switch.h"

namespace lumenhold::gemini {

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

Result<std::string> add_from_link(const std::string& name, const profiles::LinkPayload& data) {
  auto added = add_gemini_profile({.name = name,
                                   .api_key = data.text("apiKey"),
                                   .base_url = data.text("baseUrl"),
                                   .model = data.field("model")});
  if (!added) return std::move(added).take_error();
  // The stored name is returned, which is trimmed and so may differ from the one in the link.
  return added->name;
}

Status overwrite_from_link(const std::string& id, const std::string& name,
                           const profiles::LinkPayload& data) {
  return profiles::overwrite_confirmed(gemini_store(), id, name, [&](GeminiProfile& p) -> Status {
    // The id, the creation time and the active flag are not touched, so an overwritten profile
    // keeps its identity and state.
    p.name = data.text("name");
    p.api_key = data.text("apiKey");
    p.base_url = without_trailing_slashes(data.text("baseUrl"));
    p.model = data.text("model");
    return Ok();
  });
}

// A profile of an exported file through the add.
Result<GeminiProfile> added_from_export(const GeminiProfile& p) {
  // The exported id, active flag and creation time are not passed on; the result gets a new id, is
  // inactive and counts as created now.
  return new_gemini_profile(
      {.name = p.name, .api_key = p.api_key, .base_url = p.base_url, .model = p.model});
}

}  // namespace

profiles::ToolDescriptor gemini_tool() {
  profiles::ToolDescriptor t =
      profiles::store_tool("gemini", "Gemini", "gemini", gemini_store(), save_gemini_profiles);
  t.store_order = 5;
  t.input_rules = &kGeminiInputRules;
  t.links = {.legacy = true, .v1 = true, .add = add_from_link, .overwrite = overwrite_from_link};
  t.switch_to = [](foundation::AppState&, const std::string& id, const foundation::EventSink&) {
    return switch_gemini_profile(id);
  };
  profiles::attach_store_transfer<GeminiProfilesData, GeminiProfile>(t, gemini_store(), "gemini",
                                                                     added_from_export);
  t.on_startup = profiles::no_startup_step;
  // The path is worked out at each call, and the list is empty when there is no absolute home
  // folder.
  t.own_files = [] {
    std::vector<std::filesystem::path> files;
    if (auto settings = gemini_settings_path()) files.push_back(*settings);
    return files;
  };
  return t;
}

}  // namespace lumenhold::gemini
