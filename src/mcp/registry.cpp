/*
 * Reads, merges and edits the MCP server entries held in the config files of three tools. The
 * unified read gathers the three lists into rows, and the unified save runs one set or remove step
 * per tool, in a fixed order, with a null config meaning remove. Both JSON files go through the
 * same edit, which changes the parsed document inside a merge callback, while Codex's TOML is
 * handed to its own reader and writer. The shared JSON edit takes no lock itself, so each caller
 * here takes the file's lock first. Nothing is cached between calls.
 */
#include "mcp/registry.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "codex/config_writer.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/mcp_entry.h"
#include "foundation/profile_names.h"
#include "foundation/text.h"
#include "gemini/switch.h"
#include "mcp/codex_servers.h"

namespace lumenhold::mcp {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

// The Gemini settings file uses this same key, so the shared JSON helpers serve both files.
constexpr const char* kClaudeServersKey = "mcpServers";

// Looks at the path itself without following a link, so a dangling symlink counts as present. A
// status error other than "not found" does too, which leaves the later read to deal with it.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Only a literal JSON true switches a tool on; a missing key, 1 or "true" counts as off, and for
// the unified save off means the entry is removed.
bool app_on(const Json& apps, const char* key) {
  if (!apps.is_object()) return false;
  const auto it = apps.find(key);
  return it != apps.end() && it->is_boolean() && it->get<bool>();
}

Result<bool> set_claude_server(std::string_view name, const Json* config) {
  std::lock_guard lock(foundation::claude_json_lock());
  return set_json_mcp_server(foundation::claude_json_path(), name, config);
}

Result<bool> set_gemini_server(std::string_view name, const Json* config) {
  std::lock_guard lock(gemini::gemini_settings_lock());
  const auto path = gemini::gemini_settings_path();
  if (!path) {
    // With no settings path there is nothing to remove, so a removal reports "nothing written" and
    // a delete can still succeed for the other tools. Only storing an entry needs the path.
    if (config == nullptr) return false;
    return Err("无法确定用户主目录");
  }
  return set_json_mcp_server(*path, name, config);
}

// Names the file in the save's error text; the fixed fallback keeps that text meaningful when no
// path can be worked out.
std::string gemini_settings_text() {
  const auto path = gemini::gemini_settings_path();
  return path ? foundation::path_text(*path) : std::string("~/.gemini/settings.json");
}

Json gemini_servers() {
  const auto path = gemini::gemini_settings_path();
  return path ? read_json_mcp_servers(*path) : Json::object();
}

}  // namespace

Json read_json_mcp_servers(const fs::path& path) {
  if (!present(path)) return Json::object();
  auto doc = foundation::read_json_file(path);
  if (!doc || !doc->is_object()) return Json::object();
  const auto it = doc->find(kClaudeServersKey);
  return it != doc->end() && it->is_object() ? *it : Json::object();
}

namespace {

// Changes the document another program also writes, on what it holds at the
// write (merge_into_file); `change` answers whether there is anything to
// write. The files hold servers' tokens: a new one is private. True when it
// wrote.
Result<bool> change_json_document(const fs::path& path, const std::function<bool(Json&)>& change) {
  bool wrote = false;
  Status merged = foundation::merge_into_file(
      path,
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        // Reset at the start of each run of the callback, so the answer reflects the last run and
        // not an earlier one.
        wrote = false;
        if (read.error) return Err(*read.error);
        Json doc = Json::object();
        // No bytes leaves the empty object in place, so a first entry can be added to a file that
        // does not exist yet.
        if (read.bytes) {
          if (!foundation::is_valid_utf8(*read.bytes))
            return Err(std::string("stream did not contain valid UTF-8"));
          auto parsed = foundation::parse_json(*read.bytes);
          // Text that does not parse ends the edit before `change` sees it; starting again from an
          // empty object would lose the user's other settings.
          if (!parsed) return std::move(parsed).take_error();
          doc = std::move(parsed).value();
        }
        // The empty optional tells the merge that there is nothing to write, and `wrote` stays
        // false.
        if (!change(doc)) return std::optional<std::string>();
        auto text = foundation::to_pretty_json(doc);
        if (!text) return std::move(text).take_error();
        wrote = true;
        return std::optional<std::string>(std::move(text).value());
      },
      foundation::Secrecy::kSecret);
  if (!merged) return std::move(merged).take_error();
  return wrote;
}

}  // namespace

Result<bool> set_json_mcp_server(const fs::path& path, std::string_view name, const Json* config) {
  const std::string key(name);
  // Folders are made only when storing; a removal must not leave a new folder behind.
  if (path.has_parent_path() && config != nullptr) {
    if (auto made = foundation::create_folders(path.parent_path()); !made)
      return std::move(made).take_error();
  }
  return change_json_document(path, [&](Json& doc) {
    if (config == nullptr) {
      if (!doc.is_object()) return false;
      const auto servers = doc.find(kClaudeServersKey);
      // The erase count decides the write: 0 for an unknown name gives false, so the file is left
      // alone.
      return servers != doc.end() && servers->is_object() && servers->erase(key) > 0;
    }
    // A root or `mcpServers` value of another type, such as null or a list, gives way to an empty
    // object so that the entry can be keyed by name.
    if (!doc.is_object()) doc = Json::object();
    Json& servers = doc[kClaudeServersKey];
    if (!servers.is_object()) servers = Json::object();
    servers[key] = *config;
    return true;
  });
}

Json get_unified_mcp_servers() {
  Json claude;
  {
    // The inner scope releases the lock as soon as the Claude file is read, before the other two
    // are.
    std::lock_guard lock(foundation::claude_json_lock());
    claude = read_json_mcp_servers(foundation::claude_json_path());
  }
  const CodexServers codex = read_codex_mcp_servers();
  const Json gemini = gemini_servers();

  std::vector<std::string> names;
  std::set<std::string> seen;
  const auto add = [&](const std::string& name) {
    // The insert succeeds only the first time a name is seen, which keeps first-seen order without
    // duplicates: Claude a, c, then Codex b, a, then Gemini c, d gives a, c, b, d.
    if (seen.insert(name).second) names.push_back(name);
  };
  for (auto it = claude.begin(); it != claude.end(); ++it) add(it.key());
  for (const auto& [name, config] : codex.servers) add(name);
  for (auto it = gemini.begin(); it != gemini.end(); ++it) add(it.key());

  Json rows = Json::array();
  for (const auto& name : names) {
    // Points into `codex`, which outlives the loop; null doubles as "Codex does not have this
    // server" in the row's flags.
    const Json* codex_config = nullptr;
    for (const auto& [n, config] : codex.servers) {
      if (n == name) {
        codex_config = &config;
        break;
      }
    }
    const auto in_claude = claude.find(name);
    const auto in_gemini = gemini.find(name);
    Json config = Json::object();
    // One config is shown per row even when the tools' definitions differ; the flags still tell
    // which files hold the name.
    if (in_claude != claude.end()) {
      config = *in_claude;
    } else if (codex_config) {
      config = *codex_config;
    } else if (in_gemini != gemini.end()) {
      config = *in_gemini;
    }
    rows.push_back({{"apps",
                     {{"claude", in_claude != claude.end()},
                      {"codex", codex_config != nullptr},
                      {"gemini", in_gemini != gemini.end()}}},
                    {"config", std::move(config)},
                    {"name", name}});
  }
  return {{"servers", std::move(rows)}};
}

Status save_unified_mcp_server(std::string_view name, const Json& config, const Json& apps) {
  const std::string trimmed = foundation::trim(name);
  if (trimmed.empty()) return Err(kEmptyNameError);
  // Index 0 is Claude, 1 Codex and 2 Gemini; `forms`, `tools` and the steps below rely on the same
  // order.
  const bool on[] = {app_on(apps, "claude"), app_on(apps, "codex"), app_on(apps, "gemini")};
  // Each tool's entry in its own form, all made before any file is touched:
  // one a tool cannot take fails the save with nothing written. Only a
  // removal from every file takes any name and config: one made by hand
  // must still be removable.
  std::optional<Json> forms[3];
  if (on[0] || on[1] || on[2]) {
    if (auto s = foundation::check_mcp_server_name(trimmed); !s) return s;
    if (auto s = foundation::check_mcp_server_config(config); !s) return s;
    const foundation::McpTool tools[] = {foundation::McpTool::kClaudeCode,
                                         foundation::McpTool::kCodex, foundation::McpTool::kGemini};
    for (int i = 0; i < 3; ++i) {
      if (!on[i]) continue;
      auto form = foundation::mcp_entry_for(tools[i], config);
      if (!form) return std::move(form).take_error();
      forms[i] = std::move(form).value();
    }
  }
  // A form left empty belongs to a tool that is off, and the null pointer it yields turns that
  // tool's step into a removal.
  const auto pick = [&](int i) { return forms[i] ? &*forms[i] : nullptr; };
  struct Step {
    std::string file;
    std::function<Result<bool>()> write;
  };
  const Step steps[] = {
      {foundation::path_text(foundation::claude_json_path()),
       [&] { return set_claude_server(trimmed, pick(0)); }},
      {foundation::path_text(codex::codex_config_path()),
       [&] { return write_codex_mcp_server(trimmed, pick(1)); }},
      {gemini_settings_text(), [&] { return set_gemini_server(trimmed, pick(2)); }},
  };
  std::vector<std::string> written;
  // The first failure ends the loop without undoing earlier steps. If Codex fails after Claude's
  // file changed, the error names the Codex file, lists Claude's as written, and Gemini is not
  // tried.
  for (const Step& step : steps) {
    auto wrote = step.write();
    if (!wrote) return Err(foundation::partial_write_error(step.file, wrote.error(), written));
    // A step that changed nothing is not listed, so the error names only files that really differ
    // now.
    if (*wrote) written.push_back(step.file);
  }
  return Ok();
}

// The empty `apps` object turns all three tools off, so the save skips its name and config checks
// and removes the name everywhere. A blank name still fails.
Status delete_unified_mcp_server(std::string_view name) {
  return save_unified_mcp_server(name, Json::object(), Json::object());
}

// Stricter than the unified read: a file that is there but cannot be read or parsed gives an error
// instead of an empty list.
Result<Json> get_mcp_servers_list() {
  std::lock_guard lock(foundation::claude_json_lock());
  const fs::path path = foundation::claude_json_path();
  if (!present(path)) return Json::object();
  auto doc = foundation::read_json_file(path);
  if (!doc) return std::move(doc).take_error();
  if (!doc->is_object()) return Json::object();
  const auto it = doc->find(kClaudeServersKey);
  // The value is returned as stored, whatever its type; only a missing key becomes an empty
  // object.
  return it != doc->end() ? *it : Json::object();
}

Status save_mcp_server(std::string_view name, const Json& config) {
  if (auto s = foundation::check_mcp_server_name(name); !s) return s;
  if (auto s = foundation::check_mcp_server_config(config); !s) return s;
  auto form = foundation::mcp_entry_for(foundation::McpTool::kClaudeCode, config);
  if (!form) return std::move(form).take_error();
  // Taken after the checks and the conversion, so a rejected entry never waits for the lock; the
  // edit below needs it held.
  std::lock_guard lock(foundation::claude_json_lock());
  auto wrote = set_json_mcp_server(foundation::claude_json_path(), name, &*form);
  if (!wrote) return std::move(wrote).take_error();
  return Ok();
}

Status delete_mcp_server_entry(std::string_view name) {
  std::lock_guard lock(foundation::claude_json_lock());
  const fs::path path = foundation::claude_json_path();
  // Without this early return, the edit below would create a file holding just an empty object,
  // because its callback always asks for a write.
  if (!present(path)) return Ok();
  auto wrote = change_json_document(path, [&](Json& doc) {
    if (doc.is_object()) {
      if (auto it = doc.find(kClaudeServersKey); it != doc.end() && it->is_object())
        it->erase(std::string(name));
    }
    // Unlike a removal through set_json_mcp_server, this writes the document back even when the
    // name was not in it.
    return true;
  });
  if (!wrote) return std::move(wrote).take_error();
  return Ok();
}

Result<std::string> add_mcp_server_from_link(const std::string& wanted, const Json& config,
                                             const std::optional<Json>& apps_given) {
  const Json apps = apps_given.value_or(Json{{"claude", true}, {"codex", true}, {"gemini", true}});
  std::vector<std::string> labels;
  for (const auto& [key, label] : {std::pair{"claude", "Claude"}, std::pair{"codex", "Codex"},
                                   std::pair{"gemini", "Gemini"}}) {
    // The same literal-true test as the save's, so the labels name exactly the tools it will store
    // the entry for.
    const auto it = apps.find(key);
    if (it != apps.end() && it->is_boolean() && it->get<bool>()) labels.push_back(label);
  }
  // Saving with every tool off would store nothing yet report success.
  if (labels.empty()) return Err("未启用任何应用，未导入 MCP 服务器");

  std::vector<std::string> existing;
  // Names from all three tools count as taken: the save would overwrite a server of the same name
  // where a tool is on and remove it where one is off.
  const Json list = get_unified_mcp_servers();
  if (const auto servers = list.find("servers"); servers != list.end() && servers->is_array()) {
    for (const auto& item : *servers) {
      if (item.is_object() && item.contains("name") && item["name"].is_string()) {
        existing.push_back(item["name"].get<std::string>());
      }
    }
  }
  const std::string name = foundation::unique_profile_name(existing, wanted);
  if (auto saved = save_unified_mcp_server(name, config, apps); !saved) {
    return std::move(saved).take_error();
  }
  std::string joined;
  // The separator goes before every label but the first: Claude and Gemini give "Claude、Gemini".
  for (const auto& label : labels) joined += (joined.empty() ? "" : "、") + label;
  return "已添加 MCP 服务器「" + name + "」（" + joined + "）";
}

}  // namespace lumenhold::mcp
