#include "codex/profile_store.h"

#include <array>

#include "claude/backups.h"
#include "foundation/api_keys.h"
#include "foundation/app_hooks.h"
#include "foundation/record.h"
#include "foundation/store_file.h"
#include "foundation/text.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

constexpr std::array<const char*, 12> kProfileKeys = {
    "id",    "name",         "apiKey",      "baseUrl",      "authMode", "wireApi",
    "model", "providerName", "imageApiKey", "imageBaseUrl", "isActive", "createdAt"};

std::mutex& save_failure_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& save_failure() {
  static std::optional<std::string> e;
  return e;
}

Result<std::string> serialize_for_disk(const CodexProfilesData& data) {
  CodexProfilesData copy = data;
  for (auto& p : copy.profiles) {
    p.api_key = foundation::encrypt_api_key(p.api_key);
    p.image_api_key = foundation::encrypt_api_key(p.image_api_key);
  }
  return foundation::to_pretty_json(to_json(copy));
}

const foundation::TypedStore<CodexProfilesData>& store() {
  static const foundation::TypedStore<CodexProfilesData> s(kCodexProfilesFileName,
                                                           parse_codex_profiles, serialize_for_disk,
                                                           foundation::Secrecy::kSecret);
  return s;
}

Status write_store(const CodexProfilesData& data) {
  {
    std::lock_guard lock(save_failure_mutex());
    if (save_failure()) return Err(*save_failure());
  }
  return store().save(data);
}

}  // namespace

std::string normalize_wire_api(std::string_view wire_api) {
  return foundation::trim(wire_api) == "chat" ? "chat" : "responses";
}

std::string codex_profile_label(const CodexProfile& p) { return "Codex 配置「" + p.name + "」"; }

OrderedJson to_json(const CodexProfile& p) {
  OrderedJson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["apiKey"] = p.api_key;
  j["baseUrl"] = p.base_url;
  j["authMode"] = p.auth_mode;
  j["wireApi"] = p.wire_api;
  j["model"] = p.model;
  j["providerName"] = p.provider_name;
  j["imageApiKey"] = p.image_api_key;
  j["imageBaseUrl"] = p.image_base_url;
  j["isActive"] = p.is_active;
  j["createdAt"] = p.created_at;
  return j;
}

OrderedJson to_json(const CodexProfilesData& d) {
  OrderedJson list = OrderedJson::array();
  for (const auto& p : d.profiles) list.push_back(to_json(p));
  OrderedJson j;
  j["profiles"] = std::move(list);
  j["image_base_url_migrated"] = d.image_base_url_migrated;
  return j;
}

Result<CodexProfile> codex_profile_from_json(const OrderedJson& in) {
  // The array form lists the twelve values in written order.
  OrderedJson as_object;
  const OrderedJson* j = &in;
  if (in.is_array()) {
    if (in.size() != kProfileKeys.size()) {
      return Err("invalid length " + std::to_string(in.size()) +
                 ", expected struct CodexProfile with 12 elements");
    }
    as_object = OrderedJson::object();
    for (std::size_t i = 0; i < kProfileKeys.size(); ++i) as_object[kProfileKeys[i]] = in[i];
    j = &as_object;
  }
  foundation::RecordReader r(*j, "struct CodexProfile");
  CodexProfile p;
  p.id = r.text("id");
  p.name = r.text("name");
  p.api_key = r.text("apiKey");
  p.base_url = r.text("baseUrl");
  p.auth_mode = r.text_or("authMode", default_auth_mode());
  p.wire_api = r.text_or("wireApi", default_wire_api());
  p.model = r.text_or("model", "");
  p.provider_name = r.text_or("providerName", "");
  p.image_api_key = r.text_or("imageApiKey", "");
  p.image_base_url = r.text_or("imageBaseUrl", "");
  p.is_active = r.boolean("isActive");
  p.created_at = r.text("createdAt");
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return p;
}

Result<CodexProfilesData> parse_codex_profiles(std::string_view text) {
  auto doc = foundation::parse_record_json(text, /*allow_bom=*/true);
  if (!doc) return std::move(doc).take_error();
  foundation::RecordReader r(*doc, "struct CodexProfilesData");
  const OrderedJson* list = r.ok() ? r.member("profiles") : nullptr;
  CodexProfilesData data;
  data.image_base_url_migrated = r.boolean_or("image_base_url_migrated", false);
  if (r.ok() && list == nullptr) r.fail("missing field `profiles`");
  if (!r.ok()) return std::move(r.status()).take_error();
  if (!list->is_array()) return Err(foundation::invalid_type_error(*list, "a sequence"));
  data.profiles.reserve(list->size());
  for (const auto& item : *list) {
    auto p = codex_profile_from_json(item);
    if (!p) return std::move(p).take_error();
    data.profiles.push_back(std::move(p).value());
  }
  return data;
}

std::vector<CodexProfile> reorder_codex_profile_list(const std::vector<CodexProfile>& profiles,
                                                     const std::vector<std::string>& ids) {
  std::vector<bool> taken(profiles.size(), false);
  std::vector<CodexProfile> out;
  out.reserve(profiles.size());
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      if (!taken[i] && profiles[i].id == id) {
        taken[i] = true;
        out.push_back(profiles[i]);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (!taken[i]) out.push_back(profiles[i]);
  }
  return out;
}

std::recursive_mutex& codex_store_lock() { return store().mutex(); }

fs::path codex_profiles_path() { return store().path(); }

CodexProfilesData load_codex_profiles() {
  std::lock_guard lock(codex_store_lock());
  auto loaded = store().load();
  if (loaded.state != foundation::LoadState::kParsed) {
    CodexProfilesData empty;
    empty.image_base_url_migrated = true;
    return empty;
  }
  CodexProfilesData data = std::move(loaded.value);
  for (auto& p : data.profiles) {
    const std::string label = codex_profile_label(p);
    p.api_key = foundation::decrypt_api_key(p.api_key, label);
    p.image_api_key = foundation::decrypt_api_key(p.image_api_key, label);
  }
  if (!data.image_base_url_migrated) {
    for (auto& p : data.profiles) p.image_base_url.clear();
    data.image_base_url_migrated = true;
    (void)save_codex_profiles(data);
  }
  return data;
}

Status save_codex_profiles(const CodexProfilesData& data) {
  std::lock_guard lock(codex_store_lock());
  if (auto s = write_store(data); !s) return s;
  foundation::refresh_tray_menu();
  return Ok();
}

Status update_codex_profiles(const std::function<Status(CodexProfilesData&)>& change) {
  std::lock_guard lock(codex_store_lock());
  CodexProfilesData data = load_codex_profiles();
  if (auto s = change(data); !s) return s;
  return save_codex_profiles(data);
}

void install_codex_backup_check() {
  claude::set_backup_store_check("codex", [](std::string_view text) -> Status {
    auto parsed = parse_codex_profiles(text);
    if (!parsed) return std::move(parsed).take_error();
    return Ok();
  });
}

void set_codex_save_failure_for_tests(std::optional<std::string> error) {
  std::lock_guard lock(save_failure_mutex());
  save_failure() = std::move(error);
}

}  // namespace lumenhold::codex
