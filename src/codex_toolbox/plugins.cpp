#include "codex_toolbox/plugins.h"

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

CodexPluginStatus discover_codex_plugins(std::string_view) {
  CodexPluginStatus status;
  status.last_error = kNoPluginFoldersError;
  return status;
}

}  // namespace lumenhold::codex_toolbox
