/*
 * One description of the JSON fields serves the whole store: reading, saving and turning profiles
 * into JSON all go through it. The free functions pass their work to a single shared GrokStore,
 * which is built at first use from a layout holding that description. Changes should go through
 * update_grok_profiles, since a separate load and save would leave a gap in which another change
 * could be lost.
 */
#include "grok/profile_store.h"

#include "foundation/text.h"

namespace lumenhold::grok {

using foundation::OrderedJson;

namespace {

// Pairs each JSON key with its member and says what a missing key means: the required ones fail
// the strict read, while "model" falls back to empty and "apiBackend" to "chat_completions".
// Renaming a key here would make existing files unreadable or lose their value.
const foundation::RecordMapping<GrokProfile>& record_mapping() {
  static const foundation::RecordMapping<GrokProfile> m{
      "struct GrokProfile",
      {
          foundation::required_text("id", &GrokProfile::id),
          foundation::required_text("name", &GrokProfile::name),
          foundation::required_secret("apiKey", &GrokProfile::api_key),
          foundation::required_text("baseUrl", &GrokProfile::base_url),
          foundation::text_or("model", &GrokProfile::model, ""),
          foundation::text_or("apiBackend", &GrokProfile::api_backend, "chat_completions"),
          foundation::required_flag("isActive", &GrokProfile::is_active),
          foundation::required_text("createdAt", &GrokProfile::created_at),
      },
      /*array_form=*/true};
  return m;
}

}  // namespace

// Building the layout calls record_mapping(), whose own static is then set up first, so no
// start-up order between the two matters.
const GrokStore& grok_store() {
  static const GrokStore s(profiles::StoreLayout<GrokProfilesData, GrokProfile>{
      .file_name = kGrokProfilesFileName,
      .mapping = {"struct GrokProfilesData", &GrokProfilesData::profiles, record_mapping(), {}},
      .label = grok_profile_label,
      .empty = {},
      .repair = nullptr,
      .repair_saves = false,
      .after_save = nullptr,
  });
  return s;
}

// The comparison is exact after trimming: " responses " gives "responses", but "Responses" or an
// empty text gives "chat_completions".
std::string normalize_api_backend(std::string_view backend) {
  const std::string t = foundation::trim(backend);
  if (t == "messages" || t == "responses") return t;
  return default_api_backend();
}

std::string grok_profile_label(const GrokProfile& p) { return "Grok 配置「" + p.name + "」"; }

OrderedJson to_json(const GrokProfile& p) {
  return foundation::record_to_json(record_mapping(), p);
}

OrderedJson to_json(const GrokProfilesData& d) {
  // Takes the mapping from the store's layout, so this output and the saved document share one set
  // of fields.
  return foundation::document_to_json(grok_store().layout().mapping, d);
}

Result<GrokProfilesData> parse_grok_profiles(std::string_view text) {
  return grok_store().parse(text);
}

GrokProfilesData load_grok_profiles() { return grok_store().load(); }

Status save_grok_profiles(const GrokProfilesData& data) { return grok_store().save(data); }

Status update_grok_profiles(const std::function<Status(GrokProfilesData&)>& change) {
  return grok_store().update(change);
}

}  // namespace lumenhold::grok
