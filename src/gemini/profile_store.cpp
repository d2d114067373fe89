/*
 * Describes once how Gemini profiles map to JSON and keeps one shared store object built on that
 * description; loading, saving and the JSON output go through it. Input for a new or edited
 * profile is checked first, without the store, and then applied in a callback handed to the
 * store's update. Each callback works on the data loaded for that call and copies what the caller
 * needs into a local, because the loaded data is out of reach once update returns.
 */
#include "gemini/profile_store.h"

#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "profiles/input_rules.h"

namespace lumenhold::gemini {

using foundation::OrderedJson;

namespace {

const profiles::InputRules& rules() { return kGeminiInputRules; }

// An absent model and a blank one both come out as "", so the stored profile does not tell them
// apart; " pro " becomes "pro".
std::string trimmed_model(const std::optional<std::string>& model) {
  return model ? foundation::trim(*model) : std::string();
}

}  // namespace

const GeminiStore& gemini_store() {
  // Built on the first call and kept until the program ends, so the switch plan and the tool
  // descriptor can hold on to it. The mapping serves both the file and to_json: a key renamed here
  // changes both, and files saved under the old name no longer match. model is the one member with
  // a fallback, an empty string.
  static const GeminiStore s(profiles::StoreLayout<GeminiProfilesData, GeminiProfile>{
      .file_name = kGeminiProfilesFileName,
      .mapping = {"struct GeminiProfilesData",
                  &GeminiProfilesData::profiles,
                  {"struct GeminiProfile",
                   {
                       foundation::required_text("id", &GeminiProfile::id),
                       foundation::required_text("name", &GeminiProfile::name),
                       foundation::required_secret("apiKey", &GeminiProfile::api_key),
                       foundation::required_text("baseUrl", &GeminiProfile::base_url),
                       foundation::text_or("model", &GeminiProfile::model, ""),
                       foundation::required_flag("isActive", &GeminiProfile::is_active),
                       foundation::required_text("createdAt", &GeminiProfile::created_at),
                   },
                   /*array_form=*/true},
                  {}},
      .label = gemini_profile_label,
      .empty = {},
      .repair = nullptr,
      .repair_saves = false,
      .after_save = nullptr,
  });
  return s;
}

std::string gemini_profile_label(const GeminiProfile& p) { return "Gemini 配置「" + p.name + "」"; }

OrderedJson to_json(const GeminiProfile& p) {
  return foundation::record_to_json(gemini_store().layout().mapping.record, p);
}

OrderedJson to_json(const GeminiProfilesData& d) {
  return foundation::document_to_json(gemini_store().layout().mapping, d);
}

GeminiProfilesData load_gemini_profiles() { return gemini_store().load(); }

Status save_gemini_profiles(const GeminiProfilesData& data) { return gemini_store().save(data); }

Result<GeminiProfile> new_gemini_profile(const GeminiProfileInput& input) {
  if (auto s = profiles::check_required(input.name, input.api_key); !s)
    return std::move(s).take_error();
  if (auto s = profiles::check_input_values(input); !s) return std::move(s).take_error();
  GeminiProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = foundation::trim(input.name);
  p.api_key = foundation::trim(input.api_key);
  p.base_url = profiles::added_base_url(rules(), input.base_url);
  p.model = trimmed_model(input.model);
  // Adding does not change which profile is in use; the flag is set by a switch or an import.
  p.is_active = false;
  p.created_at = foundation::now_millis_string();
  return p;
}

Result<GeminiProfile> add_gemini_profile(const GeminiProfileInput& input) {
  auto p = new_gemini_profile(input);
  if (!p) return p;
  // p is complete before the update starts, so refused input returns without touching the store.
  // The callback appends a copy, which gives the caller the same id and creation time as the
  // stored profile.
  auto s = gemini_store().update([&](GeminiProfilesData& data) {
    data.profiles.push_back(*p);
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return p;
}

Result<GeminiProfile> update_gemini_profile(const std::string& id,
                                            const GeminiProfileInput& input) {
  if (auto s = profiles::check_updated_name(input.name); !s) return std::move(s).take_error();
  if (auto s = profiles::check_input_values(input); !s) return std::move(s).take_error();
  GeminiProfile changed;
  auto s = gemini_store().update([&](GeminiProfilesData& data) -> Status {
    GeminiProfile* found = profiles::find_by_id(data.profiles, id);
    if (found == nullptr) return Err("配置未找到");
    GeminiProfile& p = *found;
    // The id, the creation time and the active flag stay as stored.
    p.name = profiles::updated_text(p.name, input.name);
    p.api_key = profiles::updated_text(p.api_key, input.api_key);
    p.base_url = profiles::updated_base_url(rules(), p.base_url, input.base_url);
    // The stored model is not passed in, unlike the three values above: an input without a model
    // clears it.
    p.model = trimmed_model(input.model);
    changed = p;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return changed;
}

Status delete_gemini_profile(const std::string& id) {
  // The active flag is not handed on, so deleting the active profile can leave the list with none
  // active.
  return gemini_store().update([&](GeminiProfilesData& data) {
    profiles::remove_by_id(data.profiles, id);
    return Ok();
  });
}

Result<GeminiProfilesData> reorder_gemini_profiles(const std::vector<std::string>& ids) {
  GeminiProfilesData result;
  auto s = gemini_store().update([&](GeminiProfilesData& data) {
    data.profiles = profiles::reorder_by_ids(std::move(data.profiles), ids);
    // Copied inside the callback, so the caller gets the order this call produced and not a later
    // reload that may hold another change.
    result = data;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return result;
}

}  // namespace lumenhold::gemini
