/*
 * Describes OpenCode to the generic profile tools by filling a descriptor with callbacks. Listing,
 * export, import and key re-saving go through the profile store, while switching is handed to
 * switch_opencode_profile. The callbacks load the store when they are called, so the descriptor
 * itself holds no profiles.
 */
#include "opencode/tool.h"

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "opencode/config_file.h"
#include "opencode/profile_store.h"
#include "opencode/switch.h"

namespace lumenhold::opencode {

std::string opencode_default_base_url(std::string_view provider_id) {
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"openai", "https://api.openai.com/v1"},  {"anthropic", "https://api.anthropic.com"},
      {"deepseek", "https://api.deepseek.com"}, {"moonshotai", "https://api.moonshot.cn"},
      {"openrouter", "https://openrouter.ai"},  {"siliconflow", "https://api.siliconflow.cn"},
  };
  // " OpenAI " becomes "openai" and matches; the comparison is exact after that, so "openai-eu"
  // gets "".
  const std::string id = foundation::ascii_lower(foundation::trim(provider_id));
  for (const auto& [name, url] : kDefaults)
    if (id == name) return url;
  return "";
}

namespace {

// A profile of an exported file through the add.
Result<OpenCodeProfile> added_from_export(const OpenCodeProfile& p) {
  // Just these five fields are handed on; the exported id and active flag are left out, so an
  // import does not carry over which profile was in use.
  return new_opencode_profile({.name = p.name,
                               .api_key = p.api_key,
                               .base_url = p.base_url,
                               .model = p.model,
                               .provider_id = p.provider_id});
}

}  // namespace

profiles::ToolDescriptor opencode_tool() {
  profiles::ToolDescriptor t = profiles::store_tool("opencode", "OpenCode", "opencode",
                                                    opencode_store(), save_opencode_profiles);
  t.store_order = 6;
  t.input_rules = &kOpenCodeInputRules;
  // A profile without a base URL talks to its provider's public endpoint.
  t.summaries = [] {
    std::vector<profiles::ProfileSummary> out;
    for (const OpenCodeProfile& p : opencode_store().load_read_only().profiles) {
      profiles::ProfileSummary s{p.id, p.name, p.base_url, p.api_key, p.is_active};
      // A base URL of blanks counts as missing. The endpoint is filled into the summary alone, and
      // the stored profile keeps its empty value.
      if (foundation::trim(s.base_url).empty())
        s.base_url = opencode_default_base_url(p.provider_id);
      out.push_back(std::move(s));
    }
    return out;
  };
  t.links = profiles::no_link_import(t.key);
  profiles::attach_store_transfer<OpenCodeProfilesData, OpenCodeProfile>(
      t, opencode_store(), "opencode", added_from_export);
  // Re-saved only when it holds a profile (its order kept).
  t.load_for_key_resave = [] {
    // Loading happens now and saving when the caller invokes save. An unreadable store sets the
    // error text and leaves save unset, so a caller has to look at unreadable first.
    auto loaded = opencode_store().load_checked();
    profiles::KeyResave out;
    out.subject = kOpenCodeProfilesFileName;
    if (loaded.state == foundation::LoadState::kUnreadable) {
      out.unreadable = loaded.error;
    } else if (loaded.value.profiles.empty()) {
      // Reports success without writing, so a store with no profiles does not get a file through a
      // key re-save.
      out.save = [] { return Ok(); };
    } else {
      // The callback owns the loaded document, so it outlives this function and writes the
      // profiles as they were at the load.
      out.save = [doc = std::move(loaded.value)] { return save_opencode_profiles(doc); };
    }
    return out;
  };
  t.switch_to = [](foundation::AppState&, const std::string& id, const foundation::EventSink&) {
    return switch_opencode_profile(id);
  };
  t.on_startup = profiles::no_startup_step;
  // The path is worked out at each call, not stored when the descriptor is built.
  t.own_files = [] { return std::vector<std::filesystem::path>{opencode_config_path()}; };
  return t;
}

}  // namespace lumenhold::opencode
