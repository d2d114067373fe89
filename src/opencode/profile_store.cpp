/*
 * Keeps the list of OpenCode profiles in one JSON file through a single shared ProfileStore. The
 * store's layout ties each JSON key to a struct member and serves loading, saving and to_json
 * alike. Changes run as callbacks inside the store's update, which hands them the current
 * document; input is checked before update is entered, and what the caller gets back is copied out
 * of the callback and returned only if the save succeeded.
 */
#include "opencode/profile_store.h"

#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "opencode/config_file.h"
#include "profiles/input_rules.h"

namespace lumenhold::opencode {

using foundation::OrderedJson;

namespace {

const profiles::InputRules& rules() { return kOpenCodeInputRules; }

// A missing model and a blank one both become empty text.
std::string trimmed_model(const std::optional<std::string>& model) {
  return model ? foundation::trim(*model) : std::string();
}

// A missing id goes in as empty text, which the normalizer turns into "anthropic".
std::string provider_of(const std::optional<std::string>& provider_id) {
  return normalize_opencode_provider_id(provider_id.value_or(""));
}

}  // namespace

const OpenCodeStore& opencode_store() {
  // Built once, at the first call, and shared from then on. The key texts are the file format:
  // renaming one makes existing files unreadable or loses the value. The required_ entries must be
  // present in each record, while the _or entries fall back to the value given, so a new field
  // should be added in that form to keep older files loading. apiKey is declared as a secret,
  // apart from plain text, so that it is encrypted on disk.
  static const OpenCodeStore s(profiles::StoreLayout<OpenCodeProfilesData, OpenCodeProfile>{
      .file_name = kOpenCodeProfilesFileName,
      .mapping = {"struct OpenCodeProfilesData",
                  &OpenCodeProfilesData::profiles,
                  {"struct OpenCodeProfile",
                   {
                       foundation::required_text("id", &OpenCodeProfile::id),
                       foundation::required_text("name", &OpenCodeProfile::name),
                       foundation::required_secret("apiKey", &OpenCodeProfile::api_key),
                       foundation::text_or("baseUrl", &OpenCodeProfile::base_url, ""),
                       foundation::text_or("model", &OpenCodeProfile::model, ""),
                       foundation::text_or("providerId", &OpenCodeProfile::provider_id,
                                           kDefaultOpenCodeProvider),
                       foundation::flag_or("isActive", &OpenCodeProfile::is_active, false),
                       foundation::required_text("createdAt", &OpenCodeProfile::created_at),
                   },
                   /*array_form=*/false},
                  {}},
      .label = opencode_profile_label,
      .empty = {},
      .repair = nullptr,
      .repair_saves = false,
      .after_save = nullptr,
  });
  return s;
}

std::string opencode_profile_label(const OpenCodeProfile& p) {
  return "OpenCode 配置「" + p.name + "」";
}

OrderedJson to_json(const OpenCodeProfile& p) {
  return foundation::record_to_json(opencode_store().layout().mapping.record, p);
}

OrderedJson to_json(const OpenCodeProfilesData& d) {
  return foundation::document_to_json(opencode_store().layout().mapping, d);
}

OpenCodeProfilesData load_opencode_profiles() { return opencode_store().load(); }

// Writes `data` as it stands, so a change saved by someone else since it was loaded is
// overwritten. The operations below go through update for that reason.
Status save_opencode_profiles(const OpenCodeProfilesData& data) {
  return opencode_store().save(data);
}

Result<OpenCodeProfile> new_opencode_profile(const OpenCodeProfileInput& input) {
  // Both checks run before an id is made, and the first failure is the one reported.
  if (auto s = profiles::check_required(input.name, input.api_key); !s)
    return std::move(s).take_error();
  if (auto s = profiles::check_input_values(input); !s) return std::move(s).take_error();
  OpenCodeProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = foundation::trim(input.name);
  p.api_key = foundation::trim(input.api_key);
  p.base_url = profiles::added_base_url(rules(), input.base_url);
  p.model = trimmed_model(input.model);
  p.provider_id = provider_of(input.provider_id);
  // Adding never activates a profile.
  p.is_active = false;
  p.created_at = foundation::now_millis_string();
  return p;
}

Result<OpenCodeProfile> add_opencode_profile(const OpenCodeProfileInput& input) {
  auto p = new_opencode_profile(input);
  if (!p) return p;
  auto s = opencode_store().update([&](OpenCodeProfilesData& data) {
    // Pushes a copy, because `p` is still returned to the caller after the save.
    data.profiles.push_back(*p);
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return p;
}

Result<OpenCodeProfile> update_opencode_profile(const std::string& id,
                                                const OpenCodeProfileInput& input) {
  if (auto s = profiles::check_updated_name(input.name); !s) return std::move(s).take_error();
  if (auto s = profiles::check_input_values(input); !s) return std::move(s).take_error();
  OpenCodeProfile changed;
  // The explicit return type lets the Err and Ok results both convert to Status.
  auto s = opencode_store().update([&](OpenCodeProfilesData& data) -> Status {
    OpenCodeProfile* found = profiles::find_by_id(data.profiles, id);
    // Leaves before any member is touched, so an unknown id changes nothing.
    if (found == nullptr) return Err("配置未找到");
    OpenCodeProfile& p = *found;
    // Name, key and base URL are worked out from the old value and the input together; id,
    // is_active and created_at keep their values.
    p.name = profiles::updated_text(p.name, input.name);
    p.api_key = profiles::updated_text(p.api_key, input.api_key);
    p.base_url = profiles::updated_base_url(rules(), p.base_url, input.base_url);
    // Unlike the name and key, these two ignore the stored value: input without a model clears it,
    // and input without a provider id resets it to "anthropic".
    p.model = trimmed_model(input.model);
    p.provider_id = provider_of(input.provider_id);
    // Copied inside the callback, since `p` refers into the document that update owns.
    changed = p;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return changed;
}

Status delete_opencode_profile(const std::string& id) {
  return opencode_store().update([&](OpenCodeProfilesData& data) {
    // is_active is not looked at: deleting the active profile makes no other one active.
    profiles::remove_by_id(data.profiles, id);
    return Ok();
  });
}

Result<OpenCodeProfilesData> reorder_opencode_profiles(const std::vector<std::string>& ids) {
  OpenCodeProfilesData result;
  auto s = opencode_store().update([&](OpenCodeProfilesData& data) {
    // The list is moved out and its reordered form assigned back, so `data` is whole again before
    // it is copied and saved.
    data.profiles = profiles::reorder_by_ids(std::move(data.profiles), ids);
    result = data;
    return Ok();
  });
  if (!s) return std::move(s).take_error();
  return result;
}

}  // namespace lumenhold::opencode
