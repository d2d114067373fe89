#include "claude/profile_store.h"

#include "claude/proxy_routing.h"
#include "foundation/api_keys.h"
#include "foundation/app_hooks.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/ids.h"
#include "foundation/record.h"
#include "foundation/store_file.h"
#include "foundation/text.h"

namespace lumenhold::claude {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

std::string profile_label(const Profile& p) { return "Claude 配置「" + p.name + "」"; }

Result<std::string> serialize_for_disk(const ProfilesData& data) {
  ProfilesData copy = data;
  for (auto& p : copy.profiles) p.api_key = foundation::encrypt_api_key(p.api_key);
  return foundation::to_pretty_json(to_json(copy));
}

const foundation::TypedStore<ProfilesData>& store() {
  static const foundation::TypedStore<ProfilesData> s(kProfilesFileName, deserialize_profiles_data,
                                                      serialize_for_disk,
                                                      foundation::Secrecy::kSecret);
  return s;
}

}  // namespace

OrderedJson to_json(const Profile& p) {
  OrderedJson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["apiKey"] = p.api_key;
  j["baseUrl"] = p.base_url;
  j["modelId"] = p.model_id;
  j["sonnetModel"] = p.sonnet_model;
  j["opusModel"] = p.opus_model;
  j["haikuModel"] = p.haiku_model;
  j["apiFormat"] = p.api_format;
  j["proxyFailover"] = p.proxy_failover;
  j["proxyTakeover"] = p.proxy_takeover;
  j["isActive"] = p.is_active;
  j["createdAt"] = p.created_at;
  return j;
}

OrderedJson to_json(const ProfilesData& d) {
  OrderedJson list = OrderedJson::array();
  for (const auto& p : d.profiles) list.push_back(to_json(p));
  OrderedJson j;
  j["profiles"] = std::move(list);
  return j;
}

Result<Profile> profile_from_json(const OrderedJson& j) {
  foundation::RecordReader r(j, "struct Profile");
  Profile p;
  p.id = r.text("id");
  p.name = r.text("name");
  p.api_key = r.text("apiKey");
  p.base_url = r.text("baseUrl");
  p.model_id = r.text_or("modelId", "");
  p.sonnet_model = r.text_or("sonnetModel", "");
  p.opus_model = r.text_or("opusModel", "");
  p.haiku_model = r.text_or("haikuModel", "");
  p.api_format = r.text_or("apiFormat", "anthropic");
  p.proxy_failover = r.boolean_or("proxyFailover", false);
  p.proxy_takeover = r.boolean_or("proxyTakeover", false);
  p.is_active = r.boolean("isActive");
  p.created_at = r.text("createdAt");
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return p;
}

Result<ProfilesData> deserialize_profiles_data(std::string_view text) {
  auto doc = foundation::parse_record_json(text, /*allow_bom=*/true);
  if (!doc) return std::move(doc).take_error();
  foundation::RecordReader r(*doc, "struct ProfilesData");
  const OrderedJson* list = r.ok() ? r.member("profiles") : nullptr;
  if (r.ok() && list == nullptr) r.fail("missing field `profiles`");
  if (!r.ok()) return std::move(r.status()).take_error();
  if (!list->is_array()) return Err(foundation::invalid_type_error(*list, "a sequence"));
  ProfilesData data;
  data.profiles.reserve(list->size());
  for (const auto& item : *list) {
    auto p = profile_from_json(item);
    if (!p) return std::move(p).take_error();
    data.profiles.push_back(std::move(p).value());
  }
  return data;
}

std::recursive_mutex& claude_store_lock() { return store().mutex(); }

fs::path claude_profiles_path() { return store().path(); }

ProfilesData load_claude_profiles() {
  std::lock_guard lock(claude_store_lock());
  auto loaded = store().load();
  ProfilesData data = std::move(loaded.value);
  if (loaded.state != foundation::LoadState::kParsed) return data;

  for (auto& p : data.profiles)
    p.api_key = foundation::decrypt_api_key(p.api_key, profile_label(p));

  bool repaired = false;
  for (auto& p : data.profiles) {
    if (p.id.empty()) {
      p.id = foundation::new_uuid_v4();
      repaired = true;
    }
    if (p.created_at.empty()) {
      p.created_at = foundation::now_millis_string();
      repaired = true;
    }
  }
  if (repaired) (void)write_claude_profiles_file(store().path(), data);
  return data;
}

Status write_claude_profiles_file(const fs::path& path, const ProfilesData& data) {
  if (path == store().path()) return store().save(data);
  auto bytes = serialize_for_disk(data);
  if (!bytes) return std::move(bytes).take_error();
  return foundation::write_file_atomic(path, *bytes, foundation::Secrecy::kSecret);
}

Status save_claude_profiles(const ProfilesData& data) {
  std::lock_guard lock(claude_store_lock());
  if (auto s = store().save(data); !s) return s;
  foundation::refresh_tray_menu();
  sync_failover_pool(data.profiles);
  return Ok();
}

Status update_claude_profiles(const std::function<Status(ProfilesData&)>& change) {
  std::lock_guard lock(claude_store_lock());
  ProfilesData data = load_claude_profiles();
  if (auto s = change(data); !s) return s;
  return save_claude_profiles(data);
}

std::string normalize_claude_api_format(std::string_view format) {
  return foundation::trim(format) == "openai_chat" ? "openai_chat" : "anthropic";
}

}  // namespace lumenhold::claude
