/*
 * Assembles the descriptor through which the program handles Codex like its other profile tools.
 * codex_tool() starts from the generic store-backed descriptor and fills in the Codex parts: link
 * handling, the switch, export and import, runtime backups and the list of owned files. The
 * helpers above it turn link data or an exported profile into calls on the profile commands and
 * the store, so new profiles pass the same checks as those added by hand.
 */
#include "codex/tool.h"

#include "codex/config_writer.h"
#include "codex/image_skill.h"
#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "codex/runtime_backup.h"
#include "foundation/url.h"

namespace lumenhold::codex {

namespace {

// The optional members take data.field, which can pass "not given" on to the add, while the key
// and address go through as plain text. The result is the name of the stored profile, not the
// argument.
Result<std::string> add_from_link(const std::string& name, const profiles::LinkPayload& data) {
  // No image-skill key or endpoint from a link: the dialog does not show them.
  auto added = add_codex_profile({.name = name,
                                  .api_key = data.text("apiKey"),
                                  .base_url = data.text("baseUrl"),
                                  .auth_mode = data.field("authMode"),
                                  .wire_api = data.field("wireApi"),
                                  .model = data.field("model"),
                                  .provider_name = data.field("providerName"),
                                  .image_api_key = std::nullopt,
                                  .image_base_url = std::nullopt});
  if (!added) return std::move(added).take_error();
  return added->name;
}

Status overwrite_from_link(const std::string& id, const std::string& name,
                           const profiles::LinkPayload& data) {
  // The callback changes four members: name, key, address and model. The id, active mark, creation
  // time, auth mode, wire API, provider name and image settings keep their stored values. The
  // address is normalised with the Codex default as its fallback, so a link without one still
  // gives a usable profile.
  return profiles::overwrite_confirmed(codex_store(), id, name, [&](CodexProfile& p) -> Status {
    p.name = data.text("name");
    p.api_key = data.text("apiKey");
    p.base_url = foundation::trim_base_url_or_default(data.text("baseUrl"), kDefaultCodexBaseUrl);
    p.model = data.text("model");
    return Ok();
  });
}

// A profile of an exported file through the add.
Result<CodexProfile> added_from_export(const CodexProfile& p) {
  // Uses the variant that writes nothing and just returns the profile, leaving the saving to the
  // transfer code. The exported id, active mark and creation time are not handed over, so an
  // imported profile gets a new id and arrives inactive.
  return new_codex_profile({.name = p.name,
                            .api_key = p.api_key,
                            .base_url = p.base_url,
                            .auth_mode = p.auth_mode,
                            .wire_api = p.wire_api,
                            .model = p.model,
                            .provider_name = p.provider_name,
                            .image_api_key = p.image_api_key,
                            .image_base_url = p.image_base_url});
}

}  // namespace

profiles::ToolDescriptor codex_tool(CodexControlUrl control_url) {
  profiles::ToolDescriptor t =
      profiles::store_tool("codex", "Codex", "codex", codex_store(), save_codex_profiles);
  t.store_order = 3;
  t.links = {.legacy = true, .v1 = true, .add = add_from_link, .overwrite = overwrite_from_link};
  // The lambda owns control_url, because it runs long after codex_tool() has returned and its
  // parameter is gone. The application state and event sink belong to the common signature; the
  // Codex switch needs neither.
  t.switch_to = [control_url = std::move(control_url)](foundation::AppState&, const std::string& id,
                                                       const foundation::EventSink&) {
    return switch_codex_profile(id, control_url);
  };
  profiles::attach_store_transfer<CodexProfilesData, CodexProfile>(t, codex_store(), "codex",
                                                                   added_from_export);
  t.backups.runtime = codex_runtime_files();
  t.on_startup = profiles::no_startup_step;
  // A function rather than a fixed list, so the paths are worked out on each request. These are
  // the files a switch snapshots; keep the two in step when a switch starts writing another file.
  t.own_files = [] {
    return std::vector<std::filesystem::path>{codex_config_path(),
                                              codex_auth_path(),
                                              codex_models_path(),
                                              codex_agents_path(),
                                              codex_image_skill_dir() / "SKILL.md",
                                              codex_image_skill_script_path()};
  };
  return t;
}

}  // namespace lumenhold::codex
