#include "grok/profile_store.h"

#include "foundation/text.h"

namespace lumenhold::grok {

using foundation::OrderedJson;

namespace {

const profiles::RecordMapping<GrokProfile>& record_mapping() {
  static const profiles::RecordMapping<GrokProfile> m{
      "struct GrokProfile",
      {
          profiles::required_text("id", &GrokProfile::id),
          profiles::required_text("name", &GrokProfile::name),
          profiles::required_secret("apiKey", &GrokProfile::api_key),
          profiles::required_text("baseUrl", &GrokProfile::base_url),
          profiles::text_or("model", &GrokProfile::model, ""),
          profiles::text_or("apiBackend", &GrokProfile::api_backend, "chat_completions"),
          profiles::required_flag("isActive", &GrokProfile::is_active),
          profiles::required_text("createdAt", &GrokProfile::created_at),
      },
      /*array_form=*/true};
  return m;
}

}  // namespace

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

std::string normalize_api_backend(std::string_view backend) {
  const std::string t = foundation::trim(backend);
  if (t == "messages" || t == "responses") return t;
  return default_api_backend();
}

std::string grok_profile_label(const GrokProfile& p) { return "Grok 配置「" + p.name + "」"; }

OrderedJson to_json(const GrokProfile& p) { return profiles::record_to_json(record_mapping(), p); }

OrderedJson to_json(const GrokProfilesData& d) {
  return profiles::document_to_json(grok_store().layout().mapping, d);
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
