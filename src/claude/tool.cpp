/*
 * Describes Claude Code to the code shared by the profile tools. claude_tool starts from the
 * generic store descriptor and adds callbacks for links, switching, import, backups and start-up;
 * nothing runs until one of them is called. The link functions turn a payload into a new profile
 * or into changes to an existing one, and the switch callback reduces the detailed SwitchResult to
 * a plain Status.
 */
#include "claude/tool.h"

#include "claude/profile_commands.h"
#include "claude/profile_store.h"
#include "claude/proxy_routing.h"
#include "claude/status.h"
#include "claude/switch.h"
#include "foundation/app_paths.h"
#include "foundation/url.h"

namespace lumenhold::claude {

namespace {

Result<std::string> add_from_link(const std::string& name, const profiles::LinkPayload& data) {
  // Link imports never join the proxy's failover pool or take over its
  // traffic: the dialog does not show those flags.
  auto added = add_profile({.name = name,
                            .api_key = data.text("apiKey"),
                            .base_url = data.text("baseUrl"),
                            .model_id = data.field("model"),
                            .api_format = data.field("apiFormat"),
                            .sonnet_model = data.field("sonnetModel"),
                            .opus_model = data.field("opusModel"),
                            .haiku_model = data.field("haikuModel"),
                            .proxy_failover = false,
                            .proxy_takeover = false});
  if (!added) return std::move(added).take_error();
  return added->name;
}

Status overwrite_from_link(const std::string& id, const std::string& name,
                           const profiles::LinkPayload& data) {
  return profiles::overwrite_confirmed(claude_store(), id, name, [&](Profile& p) -> Status {
    // Checked before the first assignment, so a refused link leaves the profile's fields
    // unchanged. An absent role is checked as empty text.
    if (auto s = profiles::check_role_models(data.field("sonnetModel").value_or(""),
                                             data.field("opusModel").value_or(""),
                                             data.field("haikuModel").value_or(""));
        !s)
      return s;
    p.name = data.text("name");
    p.api_key = data.text("apiKey");
    p.base_url =
        foundation::trim_base_url_or_default(data.text("baseUrl"), kDefaultAnthropicBaseUrl);
    p.model_id = data.text("model");
    // An absent role keeps the profile's model, while a present one replaces it even when empty: a
    // link with only opusModel leaves sonnet and haiku alone. The API format and the proxy flags
    // are not touched at all.
    if (auto v = data.field("sonnetModel")) p.sonnet_model = *v;
    if (auto v = data.field("opusModel")) p.opus_model = *v;
    if (auto v = data.field("haikuModel")) p.haiku_model = *v;
    return Ok();
  });
}

}  // namespace

profiles::ToolDescriptor claude_tool(claude_proxy::ProxyServer& proxy) {
  profiles::ToolDescriptor t =
      profiles::store_tool("claude", "Claude", "profiles", claude_store(), save_claude_profiles);
  t.store_order = 1;
  t.links = {.legacy = true, .v1 = true, .add = add_from_link, .overwrite = overwrite_from_link};
  t.switch_to = [&proxy](foundation::AppState& state, const std::string& id,
                         const foundation::EventSink& events) -> Status {
    // A result without success is no error to apply_claude_profile but must be one here, since a
    // Status has no room for the details. A cancel between steps arrives this way too, with its
    // text among the errors.
    auto result = apply_claude_profile(state, id, proxy, events);
    if (!result) return std::move(result).take_error();
    if (result->success) return Ok();
    std::string errors;
    // The separator is added only once there is text before it: "a" and "b" become "a; b".
    for (const std::string& e : result->errors) errors += (errors.empty() ? "" : "; ") + e;
    return Err(errors);
  };
  // Its document is the exported file itself.
  t.transfer = profiles::StoreTransfer{
      .member = "",
      .check = [](std::string_view text) { return claude_store().check(text); },
      .prepare = prepare_claude_import};
  // Relies on store_tool having set backups.store, which is dereferenced unchecked. The text must
  // first parse as a whole document before its records are checked.
  t.backups.store->records = [](std::string_view text) -> Status {
    auto doc = deserialize_profiles_data(text);
    if (!doc) return std::move(doc).take_error();
    return check_claude_records(*doc);
  };
  t.backups.after_store_restore = mark_active_by_claude_settings;
  t.on_startup = [&proxy] { restore_proxy_on_startup(proxy); };
  // The paths are looked up at each call, not when the descriptor is built. A switch writes the
  // first two; write_claude_targets leaves the third alone.
  t.own_files = [] {
    return std::vector<std::filesystem::path>{foundation::claude_settings_path(),
                                              foundation::claude_json_path(),
                                              foundation::claude_md_path()};
  };
  return t;
}

}  // namespace lumenhold::claude
