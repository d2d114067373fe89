/*
 * Writes a stored profile into OpenCode's configuration file as one step of a switch run by
 * profiles::run_switch. The plan built here supplies the key check, the snapshot and the write;
 * the snapshot step takes the config lock and sets the path that the write step uses, so it has to
 * run first. The write backs the file up, creates its folder and merges the profile into the
 * content found at that moment.
 */
#include "opencode/switch.h"

#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "opencode/config_file.h"
#include "profiles/backups.h"
#include "profiles/switch_runner.h"

namespace lumenhold::opencode {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

bool object_has(const Json& doc, const char* container, const std::string& id) {
  const auto it = doc.find(container);
  return it != doc.end() && it->is_object() && it->contains(id);
}

// The order of the tests matters: an existing entry for this id decides before the general look of
// the file. With a under "providers" and b under "provider", writing b stays in "provider", while
// an unknown c goes to "providers". A file with neither container is judged by its model, since an
// object is the form written with "providers".
bool uses_providers_layout(const Json& doc, const std::string& id) {
  if (object_has(doc, "providers", id)) return true;
  if (object_has(doc, "provider", id)) return false;
  if (doc.contains("providers")) return true;
  const auto model = doc.find("model");
  return model != doc.end() && model->is_object();
}

// Copies the file as it is now; the rewrite below loses its comments.
Status back_up_config(const fs::path& path) {
  std::error_code ec;
  // With no file there is nothing to lose, so the switch goes on. Other lookup failures do not
  // skip the copy.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return Ok();
  const fs::path dir = profiles::runtime_backups_dir(kOpenCodeRuntimeBackups);
  const std::string ext = path.extension() == ".jsonc" ? "jsonc" : "json";
  const std::string stamp = foundation::backup_stamp(foundation::now_millis());
  const auto copy = profiles::backup_runtime_file(dir, path, "config", stamp, ext);
  if (!copy) return Err("备份 OpenCode 配置失败，未切换");
  // Pruning follows a successful copy, so a failed backup removes no older ones.
  profiles::prune_backups(dir, "config", {fs::path(*copy).filename().string()});
  return Ok();
}

Status write_config(const fs::path& path, const OpenCodeProfile& profile) {
  if (auto s = back_up_config(path); !s) return s;
  if (path.has_parent_path()) {
    if (auto made = foundation::create_folders(path.parent_path()); !made)
      return Err("创建 OpenCode 配置目录失败: " + made.error());
  }
  // OpenCode may write the file too: the profile goes into what it holds at
  // the write.
  return foundation::merge_into_file(
      path,
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        // No error and no bytes means there is no file yet, and the profile is written into an
        // empty object. Bytes that are not UTF-8 or do not parse end the merge with an error, so
        // content that was not understood is not overwritten.
        if (read.error) return Err("读取 OpenCode 配置失败: " + *read.error);
        Json doc = Json::object();
        if (read.bytes) {
          if (!foundation::is_valid_utf8(*read.bytes))
            return Err(std::string("读取 OpenCode 配置失败: stream did not contain valid UTF-8"));
          auto parsed = parse_opencode_config(*read.bytes);
          if (!parsed) return std::move(parsed).take_error();
          doc = std::move(parsed).value();
        }
        apply_opencode_profile(doc, profile);
        auto text = foundation::to_pretty_json(doc);
        if (!text) return Err("序列化 OpenCode 配置失败: " + text.error());
        return std::optional<std::string>(*text + "\n");
      },
      foundation::Secrecy::kSecret);
}

}  // namespace

void apply_opencode_profile(Json& doc, const OpenCodeProfile& profile) {
  const std::string id = normalize_opencode_provider_id(profile.provider_id);
  const bool providers = uses_providers_layout(doc, id);
  const std::string ref = opencode_model_ref(id, profile.model);
  // Skips the id and one separator. For id "openai" and ref "openai/m1" the cut is at 7 and leaves
  // "m1"; an empty ref must be caught first, as substr would throw past its end.
  const std::string model = ref.empty() ? "" : ref.substr(id.size() + 1);

  if (!doc.contains("$schema")) doc["$schema"] = kOpenCodeSchemaUrl;
  Json& entry =
      ensure_object_entry(ensure_object_entry(doc, providers ? "providers" : "provider"), id);
  Json& settings = ensure_object_entry(entry, providers ? "settings" : "options");
  settings["apiKey"] = foundation::trim(profile.api_key);
  std::string base_url = foundation::trim(profile.base_url);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // Erasing matters when the provider entry already exists: the address of an earlier profile
  // would otherwise stay in use with the new key.
  if (base_url.empty())
    settings.erase("baseURL");
  else
    settings["baseURL"] = base_url;

  // Without a model reference the provider entry is updated, but the document's current model
  // choice stays as it was.
  if (ref.empty()) return;
  ensure_opencode_model_entry(ensure_object_entry(entry, "models"), model);
  if (providers)
    doc["model"] = Json{{"providerID", id}, {"model", model}};
  else
    doc["model"] = ref;
}

std::mutex& opencode_switch_lock() {
  static std::mutex m;
  return m;
}

Status switch_opencode_profile(const std::string& id) {
  // Taken with the snapshot and held through any restore, so no other reader
  // or writer of the file runs between the two.
  std::unique_lock config(opencode_config_lock(), std::defer_lock);
  // Set by the snapshot step and read by the write step, so both work on the same file.
  fs::path path;
  profiles::SwitchPlan<OpenCodeProfilesData, OpenCodeProfile> plan;
  plan.store = &opencode_store();
  plan.lock = &opencode_switch_lock();
  plan.busy_error = "正在切换 OpenCode 配置，请稍后重试";
  plan.key_check = [](const OpenCodeProfile& p) {
    return foundation::undecryptable_key_message(p.api_key, opencode_profile_label(p));
  };
  plan.take_snapshot = [&]() -> Result<profiles::FileSetSnapshot> {
    // Locked here, not at the declaration, so a run that ends before its snapshot does not wait
    // for the file. The lock is released when this function returns, after run_switch has
    // finished. A second call within one run would throw, because the lock is already owned.
    config.lock();
    path = opencode_config_path();
    // A file the write would refuse stops the switch before anything is
    // written; the write reads it again.
    if (auto read = read_opencode_config(path); !read) return std::move(read).take_error();
    profiles::FileSetSnapshot s;
    // write_config may create this folder, so the snapshot records it along with the file.
    if (path.has_parent_path()) s.record_folder(path.parent_path());
    if (auto r = s.record_file(path); !r) return Err("读取 OpenCode 配置失败: " + r.error());
    return s;
  };
  plan.write = [&](const OpenCodeProfile& profile, profiles::SwitchRun&) {
    return write_config(path, profile);
  };
  plan.internal_error_prefix = "切换 OpenCode 配置时发生内部错误: ";
  plan.restore_failed = "；还原配置失败: ";
  auto run = profiles::run_switch(plan, id);
  if (!run) return std::move(run).take_error();
  return Ok();
}

}  // namespace lumenhold::opencode
