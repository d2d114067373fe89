/*
 * Turns OpenCode's configuration file into a status for display and looks for an installed
 * OpenCode executable. Both public readers go through read_runtime_status, which holds the config
 * lock while the file is read and parsed, then works on its own copy of the document. One reader
 * passes null and gets the key masked; the other passes a string that receives it in the clear and
 * drops the rest.
 */
#include "opencode/status.h"

#include <mutex>
#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "opencode/config_file.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace lumenhold::opencode {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::text_member;

namespace {

// The model may be a string, returned as it stands, or an object whose "providerID" and "model"
// are joined into one reference. An object lacking either text gives "", not half a reference.
std::string model_ref_of(const Json& doc) {
  const auto it = doc.find("model");
  if (it == doc.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) {
    const auto provider = it->find("providerID");
    const auto model = it->find("model");
    if (provider != it->end() && provider->is_string() && model != it->end() && model->is_string())
      return opencode_model_ref(provider->get<std::string>(), model->get<std::string>());
  }
  return "";
}

bool executable_file(const fs::path& path) { return platform::is_executable_file(path); }

}  // namespace

foundation::OrderedJson to_json(const OpenCodeRuntimeStatus& s) {
  foundation::OrderedJson j;
  j["apiKey"] = s.api_key;
  j["baseUrl"] = s.base_url;
  j["configExists"] = s.config_exists;
  j["configPath"] = s.config_path;
  j["installed"] = s.installed;
  j["model"] = s.model;
  j["provider"] = s.provider;
  j["source"] = s.source;
  return j;
}

bool opencode_installed() {
  if (platform::find_on_path("opencode")) return true;
  const auto home = platform::home_dir();
  if (!home) return false;
  return executable_file(*home / ".opencode" / "bin" / "opencode") ||
         executable_file(*home / ".local" / "share" / "opencode" / "bin" / "opencode");
}

namespace {

// The status, and the key in the clear where `plain_key` is given.
Result<OpenCodeRuntimeStatus> read_runtime_status(std::string* plain_key) {
  OpenCodeRuntimeStatus s;
  const fs::path path = opencode_config_path();
  s.config_path = foundation::path_text(path);
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link counts as existing; a failed lookup
  // counts as not existing.
  s.config_exists = fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
  Json doc;
  {
    // A switch holds this lock from its snapshot through any restore, so the status cannot show a
    // file caught between the two.
    std::lock_guard lock(opencode_config_lock());
    auto read = read_opencode_config(path);
    if (!read) return std::move(read).take_error();
    doc = std::move(read).value();
  }

  s.model = model_ref_of(doc);
  // Both layouts are merged by provider name, "providers" last so that it wins. With a and b under
  // "provider" and b and c under "providers", the view holds a, b and c, with b taken from
  // "providers".
  Json view = Json::object();
  if (const auto p = doc.find("provider"); p != doc.end() && p->is_object()) view = *p;
  const auto providers = doc.find("providers");
  const bool has_providers = providers != doc.end() && providers->is_object();
  if (has_providers)
    for (const auto& [name, entry] : providers->items()) view[name] = entry;

  // The provider is what stands before the first slash: "openai/x/y" gives "openai". Without such
  // a prefix a sole entry of the view is taken; with two or more the provider stays empty.
  const std::size_t slash = s.model.find('/');
  const std::string before = slash == std::string::npos ? std::string() : s.model.substr(0, slash);
  if (!before.empty())
    s.provider = before;
  else if (view.size() == 1)
    s.provider = view.begin().key();

  // The settings member has a different name in each layout, so it must follow the layout that
  // supplied the merged entry.
  const char* settings_name =
      has_providers && providers->contains(s.provider) ? "settings" : "options";
  const auto entry = view.find(s.provider);
  if (entry != view.end() && entry->is_object()) {
    const auto settings = entry->find(settings_name);
    if (settings != entry->end() && settings->is_object()) {
      const std::string key = text_member(*settings, "apiKey");
      // Reached only when the provider has a settings object; otherwise the caller's string keeps
      // its initial empty value.
      if (plain_key) *plain_key = key;
      s.api_key = foundation::mask_key_for_status(key);
      s.base_url = text_member(*settings, "baseURL");
    }
  }

  s.installed = opencode_installed();
  s.source = opencode_config_from_env() ? "env:OPENCODE_CONFIG" : "global";
  return s;
}

}  // namespace

Result<OpenCodeRuntimeStatus> get_opencode_runtime_status() { return read_runtime_status(nullptr); }

Result<std::string> opencode_current_api_key() {
  std::string key;
  auto status = read_runtime_status(&key);
  if (!status) return std::move(status).take_error();
  return key;
}

}  // namespace lumenhold::opencode
