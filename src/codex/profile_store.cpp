#include "codex/profile_store.h"

#include "foundation/text.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

const profiles::RecordMapping<CodexProfile>& record_mapping() {
  static const profiles::RecordMapping<CodexProfile> m{
      "struct CodexProfile",
      {
          profiles::required_text("id", &CodexProfile::id),
          profiles::required_text("name", &CodexProfile::name),
          profiles::required_secret("apiKey", &CodexProfile::api_key),
          profiles::required_text("baseUrl", &CodexProfile::base_url),
          profiles::text_or("authMode", &CodexProfile::auth_mode, kAuthModeAuthJson),
          profiles::text_or("wireApi", &CodexProfile::wire_api, "responses"),
          profiles::text_or("model", &CodexProfile::model, ""),
          profiles::text_or("providerName", &CodexProfile::provider_name, ""),
          profiles::secret_or("imageApiKey", &CodexProfile::image_api_key, ""),
          profiles::text_or("imageBaseUrl", &CodexProfile::image_base_url, ""),
          profiles::required_flag("isActive", &CodexProfile::is_active),
          profiles::required_text("createdAt", &CodexProfile::created_at),
      },
      /*array_form=*/true};
  return m;
}

// The one-time clearing of every imageBaseUrl.
bool migrate_image_base_urls(CodexProfilesData& data) {
  if (data.image_base_url_migrated) return false;
  for (auto& p : data.profiles) p.image_base_url.clear();
  data.image_base_url_migrated = true;
  return true;
}

CodexProfilesData empty_document() {
  CodexProfilesData empty;
  empty.image_base_url_migrated = true;
  return empty;
}

}  // namespace

const CodexStore& codex_store() {
  static const CodexStore s(profiles::StoreLayout<CodexProfilesData, CodexProfile>{
      .file_name = kCodexProfilesFileName,
      .mapping = {"struct CodexProfilesData",
                  &CodexProfilesData::profiles,
                  record_mapping(),
                  {profiles::flag_or("image_base_url_migrated",
                                     &CodexProfilesData::image_base_url_migrated, false)}},
      .label = codex_profile_label,
      .empty = empty_document(),
      .repair = migrate_image_base_urls,
      .repair_saves = true,
      .after_save = nullptr,
  });
  return s;
}

std::string normalize_wire_api(std::string_view wire_api) {
  return foundation::trim(wire_api) == "chat" ? "chat" : "responses";
}

std::string codex_profile_label(const CodexProfile& p) { return "Codex 配置「" + p.name + "」"; }

OrderedJson to_json(const CodexProfile& p) { return profiles::record_to_json(record_mapping(), p); }

OrderedJson to_json(const CodexProfilesData& d) {
  return profiles::document_to_json(codex_store().layout().mapping, d);
}

Result<CodexProfilesData> parse_codex_profiles(std::string_view text) {
  return codex_store().parse(text);
}

std::vector<CodexProfile> reorder_codex_profile_list(const std::vector<CodexProfile>& profiles,
                                                     const std::vector<std::string>& ids) {
  return profiles::reorder_by_ids(profiles, ids);
}

std::recursive_mutex& codex_store_lock() { return codex_store().mutex(); }

fs::path codex_profiles_path() { return codex_store().path(); }

CodexProfilesData load_codex_profiles() { return codex_store().load(); }

Status save_codex_profiles(const CodexProfilesData& data) { return codex_store().save(data); }

Status update_codex_profiles(const std::function<Status(CodexProfilesData&)>& change) {
  return codex_store().update(change);
}

}  // namespace lumenhold::codex
