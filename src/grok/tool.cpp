/*
 * Describes the Grok CLI to the shared profile code by filling one ToolDescriptor. store_tool
 * supplies the store-based entries, and the lines after it set what is particular to Grok: links,
 * the switch, transfer, runtime files and owned files. Profiles from a link are saved at once,
 * while those from an exported file are only built and handed back.
 */
#include "grok/tool.h"

#include "grok/config_writer.h"
#include "grok/profile_commands.h"
#include "grok/profile_store.h"

namespace lumenhold::grok {

namespace {

// Model and backend go into optional fields, so a link without a backend gets the default one. The
// returned name is the stored, trimmed one.
Result<std::string> add_from_link(const std::string& name, const profiles::LinkPayload& data) {
  auto added = add_grok_profile({.name = name,
                                 .api_key = data.text("apiKey"),
                                 .base_url = data.text("baseUrl"),
                                 .model = data.field("model"),
                                 .api_backend = data.field("apiBackend")});
  if (!added) return std::move(added).take_error();
  return added->name;
}

// A profile of an exported file through the add.
Result<GrokProfile> added_from_export(const GrokProfile& p) {
  // Only the user's values are passed on; id, creation time and active mark of the exported
  // profile are dropped and made anew, so an imported profile starts out inactive.
  return new_grok_profile({.name = p.name,
                           .api_key = p.api_key,
                           .base_url = p.base_url,
                           .model = p.model,
                           .api_backend = p.api_backend});
}

}  // namespace

profiles::ToolDescriptor grok_tool() {
  profiles::ToolDescriptor t =
      profiles::store_tool("grok", "Grok", "grok", grok_store(), save_grok_profiles);
  t.store_order = 4;
  t.input_rules = &kGrokInputRules;
  // Only the legacy link adds Grok profiles; a v1 link (and so an overwrite)
  // never targets it.
  t.links = profiles::no_link_import(t.key);
  // Set after the assignment above, which replaces the whole links value and would wipe these two.
  t.links.legacy = true;
  t.links.add = add_from_link;
  // The app state and the event sink go unused, because the Grok switch needs just the id.
  t.switch_to = [](foundation::AppState&, const std::string& id, const foundation::EventSink&) {
    return switch_grok_profile(id);
  };
  profiles::attach_store_transfer<GrokProfilesData, GrokProfile>(t, grok_store(), "grok",
                                                                 added_from_export);
  t.backups.runtime =
      profiles::RuntimeFiles{"grok-runtime", {{"config", "toml", grok_config_path, "grok_config"}}};
  t.on_startup = profiles::no_startup_step;
  // config.toml is named as the tool's own file; the profile store is not in this list.
  t.own_files = [] { return std::vector<std::filesystem::path>{grok_config_path()}; };
  return t;
}

}  // namespace lumenhold::grok
