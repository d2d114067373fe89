/*
 * Describes how the plug-in records become JSON and runs the discovery that fills them. Each
 * to_json hands its record to record_to_json with the matching table, and the tables nest: status
 * holds plug-ins, plug-ins hold skills. discover_codex_plugins joins the source list, the enabled
 * ids of the config text and the folder loader into one status, then sorts and counts.
 */
#include "codex_toolbox/plugins.h"

#include <set>

#include "codex_toolbox/internal/record_tables.h"
#include "codex_toolbox/plugin_config.h"
#include "codex_toolbox/plugin_sources.h"
#include "codex_toolbox/snapshot.h"
#include "foundation/files.h"

namespace lumenhold::codex_toolbox {

using foundation::OrderedJson;
using internal::Table;

namespace internal {

namespace {

using foundation::list_of;
using foundation::required_flag;
using foundation::required_text;
using foundation::required_u64;

const Table<CodexPluginSkill>& skill_table() {
  using S = CodexPluginSkill;
  static const Table<S> table{
      "struct CodexPluginSkill",
      {required_text("name", &S::name), required_text("description", &S::description)}};
  return table;
}

// The table is built on the first call, and building it calls skill_table(), so the inner table
// exists by then without any rule about static initialization order. A new field of the record
// needs its own row here to reach the JSON.
const Table<CodexPluginInfo>& plugin_table() {
  using P = CodexPluginInfo;
  static const Table<P> table{"struct CodexPluginInfo",
                              {
                                  required_text("id", &P::id),
                                  required_text("name", &P::name),
                                  required_text("displayName", &P::display_name),
                                  required_text("marketplace", &P::marketplace),
                                  required_text("version", &P::version),
                                  required_text("description", &P::description),
                                  required_text("root", &P::root),
                                  required_flag("enabled", &P::enabled),
                                  required_flag("important", &P::important),
                                  list_of("skills", &P::skills, skill_table()),
                              }};
  return table;
}

}  // namespace

// Declared outside the unnamed namespace, unlike the two tables above, so it has external linkage.
const Table<CodexPluginStatus>& plugin_status_table() {
  using S = CodexPluginStatus;
  static const Table<S> table{
      "struct CodexPluginStatus",
      {
          required_flag("available", &S::available),
          required_text("marketplaceSource", &S::marketplace_source),
          required_flag("marketplaceConfigured", &S::marketplace_configured),
          required_u64("enabledCount", &S::enabled_count),
          required_u64("totalCount", &S::total_count),
          required_u64("importantEnabledCount", &S::important_enabled_count),
          required_u64("importantTotalCount", &S::important_total_count),
          list_of("plugins", &S::plugins, plugin_table()),
          required_text("lastError", &S::last_error),
      }};
  return table;
}

}  // namespace internal

OrderedJson to_json(const CodexPluginSkill& skill) {
  return foundation::record_to_json(internal::skill_table(), skill);
}

OrderedJson to_json(const CodexPluginInfo& p) {
  return foundation::record_to_json(internal::plugin_table(), p);
}

OrderedJson to_json(const CodexPluginStatus& s) {
  return foundation::record_to_json(internal::plugin_status_table(), s);
}

CodexPluginStatus discover_codex_plugins(std::string_view config_text) {
  CodexPluginStatus status;
  const std::vector<PluginSource> sources = find_plugin_sources();
  // Without sources the status keeps its defaults, so available stays false and only the error
  // text is set.
  if (sources.empty()) {
    status.last_error = kNoPluginFoldersError;
    return status;
  }
  const EnabledPluginIds enabled = enabled_plugin_ids(config_text);
  // Names already taken, across all sources. The plug-in name decides, not the id: with "browser"
  // in both "openai-bundled" (rank 0) and "personal" (rank 8), only the first is listed.
  std::set<std::string> names;
  for (const PluginSource& source : sources) {
    const std::string folder = foundation::path_text(source.folder);
    // Builds one text such as "a=/x; b=/y", with the separator only between entries.
    if (!status.marketplace_source.empty()) status.marketplace_source += "; ";
    status.marketplace_source += source.name + "=" + folder;
    // One source found in the config text is enough; later sources never set the flag back.
    if (marketplace_configured_with_source(config_text, folder))
      status.marketplace_configured = true;
    auto entries = foundation::list_dir(source.folder);
    // A folder that can't be listed is passed over, though it is already named in
    // marketplace_source.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::error_code ec;
      if (!entry.is_directory(ec) || entry.path().filename() == ".agents") continue;
      auto plugin = load_plugin_from_folder(source.name, entry.path(), enabled);
      // The name is claimed only after a plug-in has loaded, so a rejected folder doesn't block
      // the same name in a later source.
      if (plugin && names.insert(plugin->name).second) status.plugins.push_back(std::move(*plugin));
    }
  }
  sort_codex_plugins(status.plugins);
  for (const CodexPluginInfo& p : status.plugins) {
    // A bool adds 1 or 0. Counting after the duplicates were dropped keeps the counts in step with
    // the list.
    status.enabled_count += p.enabled;
    status.important_total_count += p.important;
    status.important_enabled_count += p.important && p.enabled;
  }
  status.total_count = status.plugins.size();
  status.available = status.total_count > 0;
  // Separates this case from the earlier error: sources were found, but no plug-in loaded from
  // them.
  if (!status.available) status.last_error = kNoPluginsParsedError;
  return status;
}

}  // namespace lumenhold::codex_toolbox
