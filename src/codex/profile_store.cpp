/*
 * Binds the Codex profile types to the shared profiles::ProfileStore by describing, field by
 * field, how a record and the document map to JSON. One store object, built on the first
 * codex_store() call, owns that mapping, the lock and the path. The namespace's load, save, update
 * and parse functions forward to it, so they work under the same rules. A load also passes through
 * the one-time image address migration, which is plugged in as the store's repair step.
 */
#include "codex/profile_store.h"

#include "foundation/text.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

// The "required" entries fail the parse when the key is missing; the "or" entries fill in the
// given value, so a record without wireApi loads as "responses". A new field that older files lack
// therefore needs an "or" entry, or those files stop loading. The secret entries mark the keys
// that are encrypted on disk.
const foundation::RecordMapping<CodexProfile>& record_mapping() {
  static const foundation::RecordMapping<CodexProfile> m{
      "struct CodexProfile",
      {
          foundation::required_text("id", &CodexProfile::id),
          foundation::required_text("name", &CodexProfile::name),
          foundation::required_secret("apiKey", &CodexProfile::api_key),
          foundation::required_text("baseUrl", &CodexProfile::base_url),
          foundation::text_or("authMode", &CodexProfile::auth_mode, kAuthModeAuthJson),
          foundation::text_or("wireApi", &CodexProfile::wire_api, "responses"),
          foundation::text_or("model", &CodexProfile::model, ""),
          foundation::text_or("providerName", &CodexProfile::provider_name, ""),
          foundation::secret_or("imageApiKey", &CodexProfile::image_api_key, ""),
          foundation::text_or("imageBaseUrl", &CodexProfile::image_base_url, ""),
          foundation::required_flag("isActive", &CodexProfile::is_active),
          foundation::required_text("createdAt", &CodexProfile::created_at),
      },
      /*array_form=*/true};
  return m;
}

// The one-time clearing of every imageBaseUrl.
bool migrate_image_base_urls(CodexProfilesData& data) {
  // The flag is what keeps addresses entered later. A file without it reads as false, so its
  // addresses are cleared, the flag is set and true reports a change; the next load sees true and
  // leaves the profiles alone.
  if (data.image_base_url_migrated) return false;
  for (auto& p : data.profiles) p.image_base_url.clear();
  data.image_base_url_migrated = true;
  return true;
}

// A fresh store starts as already migrated. With the flag false, an image address saved into it
// would be wiped by the following load.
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
                  {foundation::flag_or("image_base_url_migrated",
                                       &CodexProfilesData::image_base_url_migrated, false)}},
      .label = codex_profile_label,
      .empty = empty_document(),
      .repair = migrate_image_base_urls,
      .repair_saves = true,
      .after_save = nullptr,
  });
  return s;
}

// The comparison is case-sensitive: " chat " gives "chat", while "Chat" and an empty text give
// "responses".
std::string normalize_wire_api(std::string_view wire_api) {
  return foundation::trim(wire_api) == "chat" ? "chat" : "responses";
}

std::string codex_profile_label(const CodexProfile& p) { return "Codex 配置「" + p.name + "」"; }

OrderedJson to_json(const CodexProfile& p) {
  return foundation::record_to_json(record_mapping(), p);
}

OrderedJson to_json(const CodexProfilesData& d) {
  return foundation::document_to_json(codex_store().layout().mapping, d);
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
