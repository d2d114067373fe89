/*
 * Describes once how a Claude Code profile maps to JSON and builds the single store object around
 * that description. The free functions mostly forward to this object, so they share its file,
 * reader and lock. A save made through it ends in follow_store_save, which brings the proxy's
 * failover pool and current upstream in line with the saved list; the plain write skips that step.
 */
#include "claude/profile_store.h"

#include "claude/proxy_routing.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/text.h"

namespace lumenhold::claude {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

// The text_or and flag_or members carry a fallback for documents that lack them, while the
// required ones have none. A new member therefore needs a fallback if existing files are still to
// load.
const foundation::RecordMapping<Profile>& record_mapping() {
  static const foundation::RecordMapping<Profile> m{
      "struct Profile",
      {
          foundation::required_text("id", &Profile::id),
          foundation::required_text("name", &Profile::name),
          foundation::required_secret("apiKey", &Profile::api_key),
          foundation::required_text("baseUrl", &Profile::base_url),
          foundation::text_or("modelId", &Profile::model_id, ""),
          foundation::text_or("sonnetModel", &Profile::sonnet_model, ""),
          foundation::text_or("opusModel", &Profile::opus_model, ""),
          foundation::text_or("haikuModel", &Profile::haiku_model, ""),
          foundation::text_or("apiFormat", &Profile::api_format, "anthropic"),
          foundation::flag_or("proxyFailover", &Profile::proxy_failover, false),
          foundation::flag_or("proxyTakeover", &Profile::proxy_takeover, false),
          foundation::required_flag("isActive", &Profile::is_active),
          foundation::required_text("createdAt", &Profile::created_at),
      },
      /*array_form=*/false};
  return m;
}

// Empty ids and createdAt, left by older versions, get values once.
bool repair_ids_and_stamps(ProfilesData& data) {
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
  // True only when a value was filled in; a second pass over the same data returns false.
  return repaired;
}

}  // namespace

// Built on first use and shared from then on. There must be just one, because the lock lives in
// it: a second object for the same file would not exclude this one.
const ClaudeStore& claude_store() {
  static const ClaudeStore s(profiles::StoreLayout<ProfilesData, Profile>{
      .file_name = kProfilesFileName,
      .mapping = {"struct ProfilesData", &ProfilesData::profiles, record_mapping(), {}},
      .label = [](const Profile& p) { return "Claude 配置「" + p.name + "」"; },
      .empty = {},
      .repair = repair_ids_and_stamps,
      .repair_saves = false,
      .after_save = [](const ProfilesData& d) { follow_store_save(d.profiles); },
  });
  return s;
}

OrderedJson to_json(const Profile& p) { return foundation::record_to_json(record_mapping(), p); }

OrderedJson to_json(const ProfilesData& d) {
  return foundation::document_to_json(claude_store().layout().mapping, d);
}

Result<ProfilesData> deserialize_profiles_data(std::string_view text) {
  return claude_store().parse(text);
}

std::recursive_mutex& claude_store_lock() { return claude_store().mutex(); }

fs::path claude_profiles_path() { return claude_store().path(); }

ProfilesData load_claude_profiles() { return claude_store().load(); }

Status write_claude_profiles_file(const fs::path& path, const ProfilesData& data) {
  // The store's own file goes through the store's write; another path gets the same serialized
  // form, replaced atomically and marked secret. Paths are compared as spelled, not by the file
  // they lead to.
  if (path == claude_store().path()) return claude_store().write(data);
  auto bytes = claude_store().serialize(data);
  if (!bytes) return std::move(bytes).take_error();
  return foundation::write_file_atomic(path, *bytes, foundation::Secrecy::kSecret);
}

Status save_claude_profiles(const ProfilesData& data) { return claude_store().save(data); }

Status update_claude_profiles(const std::function<Status(ProfilesData&)>& change) {
  return claude_store().update(change);
}

// Never fails, and yields one of two words, so callers can compare the result directly. Case
// matters: " openai_chat " is recognized, "OpenAI_Chat" becomes "anthropic".
std::string normalize_claude_api_format(std::string_view format) {
  return foundation::trim(format) == "openai_chat" ? "openai_chat" : "anthropic";
}

}  // namespace lumenhold::claude
