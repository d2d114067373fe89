#include "codex_toolbox/plugins.h"

#include <set>

#include "codex_toolbox/plugin_config.h"
#include "codex_toolbox/plugin_sources.h"
#include "codex_toolbox/snapshot.h"
#include "foundation/files.h"

namespace lumenhold::codex_toolbox {

using foundation::OrderedJson;

OrderedJson to_json(const CodexPluginSkill& skill) {
  OrderedJson j = OrderedJson::object();
  j["name"] = skill.name;
  j["description"] = skill.description;
  return j;
}

OrderedJson to_json(const CodexPluginInfo& p) {
  OrderedJson j = OrderedJson::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["displayName"] = p.display_name;
  j["marketplace"] = p.marketplace;
  j["version"] = p.version;
  j["description"] = p.description;
  j["root"] = p.root;
  j["enabled"] = p.enabled;
  j["important"] = p.important;
  OrderedJson skills = OrderedJson::array();
  for (const CodexPluginSkill& s : p.skills) skills.push_back(to_json(s));
  j["skills"] = std::move(skills);
  return j;
}

OrderedJson to_json(const CodexPluginStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["available"] = s.available;
  j["marketplaceSource"] = s.marketplace_source;
  j["marketplaceConfigured"] = s.marketplace_configured;
  j["enabledCount"] = s.enabled_count;
  j["totalCount"] = s.total_count;
  j["importantEnabledCount"] = s.important_enabled_count;
  j["importantTotalCount"] = s.important_total_count;
  OrderedJson plugins = OrderedJson::array();
  for (const CodexPluginInfo& p : s.plugins) plugins.push_back(to_json(p));
  j["plugins"] = std::move(plugins);
  j["lastError"] = s.last_error;
  return j;
}

CodexPluginStatus discover_codex_plugins(std::string_view config_text) {
  CodexPluginStatus status;
  const std::vector<PluginSource> sources = find_plugin_sources();
  if (sources.empty()) {
    status.last_error = kNoPluginFoldersError;
    return status;
  }
  const EnabledPluginIds enabled = enabled_plugin_ids(config_text);
  std::set<std::string> names;
  for (const PluginSource& source : sources) {
    const std::string folder = foundation::path_text(source.folder);
    if (!status.marketplace_source.empty()) status.marketplace_source += "; ";
    status.marketplace_source += source.name + "=" + folder;
    if (marketplace_configured_with_source(config_text, folder))
      status.marketplace_configured = true;
    auto entries = foundation::list_dir(source.folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::error_code ec;
      if (!entry.is_directory(ec) || entry.path().filename() == ".agents") continue;
      auto plugin = load_plugin_from_folder(source.name, entry.path(), enabled);
      if (plugin && names.insert(plugin->name).second) status.plugins.push_back(std::move(*plugin));
    }
  }
  sort_codex_plugins(status.plugins);
  for (const CodexPluginInfo& p : status.plugins) {
    status.enabled_count += p.enabled;
    status.important_total_count += p.important;
    status.important_enabled_count += p.important && p.enabled;
  }
  status.total_count = status.plugins.size();
  status.available = status.total_count > 0;
  if (!status.available) status.last_error = kNoPluginsParsedError;
  return status;
}

}  // namespace lumenhold::codex_toolbox
