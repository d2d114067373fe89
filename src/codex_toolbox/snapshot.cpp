#include "codex_toolbox/snapshot.h"

#include "codex/status.h"
#include "codex_toolbox/internal/json_path.h"
#include "codex_toolbox/internal/toml_escapes.h"
#include "codex_toolbox/state_store.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::codex_toolbox {

using foundation::OrderedJson;

namespace {

std::string strip_leading(std::string text, std::string_view piece) {
  while (text.starts_with(piece)) text.erase(0, piece.size());
  return text;
}

std::string strip_around(std::string text, char c) {
  while (!text.empty() && text.front() == c) text.erase(0, 1);
  while (!text.empty() && text.back() == c) text.pop_back();
  return text;
}

std::string source_value(std::string_view rest) {
  std::string v = foundation::trim(rest);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    return internal::undo_toml_escapes(std::string_view(v).substr(1, v.size() - 2));
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  return v;
}

bool is_marketplace_header(std::string_view t) {
  return t.size() >= 14 && t.starts_with("[marketplaces.") && t.ends_with("]");
}

}  // namespace

std::vector<PluginMarketplaceInfo> read_marketplace_tables(std::string_view config_text,
                                                           std::string_view current_source) {
  std::vector<PluginMarketplaceInfo> out;
  const std::string current = foundation::trim(current_source);
  PluginMarketplaceInfo* open = nullptr;
  for (const std::string& raw : foundation::split_lines_owned(config_text)) {
    const std::string line = foundation::trim(raw);
    if (is_marketplace_header(line)) {
      std::string name = strip_leading(line, "[marketplaces.");
      while (!name.empty() && name.back() == ']') name.pop_back();
      name = strip_around(strip_around(std::move(name), '"'), '\'');
      out.push_back({std::move(name), "", "", false, false});
      open = &out.back();
      continue;
    }
    if (line.starts_with("[") && line.ends_with("]")) {
      open = nullptr;
      continue;
    }
    if (!open || line.size() < 8) continue;
    if (line.starts_with("source =")) {
      open->source = source_value(std::string_view(line).substr(8));
    } else if (line.starts_with("source_type =")) {
      open->source_type = codex::toml_unquote(std::string_view(line).substr(13));
    }
  }
  for (PluginMarketplaceInfo& info : out) {
    info.is_official = info.name == "openai-primary-runtime" || info.name == "openai-bundled";
    info.is_current = !current.empty() && current == foundation::trim(info.source);
  }
  return out;
}

bool marketplace_configured_with_source(std::string_view config_text, std::string_view source) {
  const std::string wanted = foundation::trim(source);
  for (const PluginMarketplaceInfo& info : read_marketplace_tables(config_text, source)) {
    if (foundation::trim(info.source) == wanted) return true;
  }
  return false;
}

void probe_smart_control_status(RemoteDeviceState& remote, const RemoteProbe& probe) {
  if (probe) return probe(remote);
  remote.remote_control_connected = false;
  remote.remote_control_status = "未连接高级控制通道";
  remote.remote_control_detail = "未检测到本机 Codex 控制服务；将自动使用兼容模式。";
  remote.remote_control_preferred = true;
}

ToolboxSnapshot build_codex_toolbox_snapshot(const RemoteProbe& probe) {
  ToolboxState state = load_toolbox_state();
  probe_smart_control_status(state.mobile_remote, probe);
  const std::filesystem::path home = foundation::codex_home_dir();
  const std::filesystem::path config_path = home / "config.toml";
  auto config_read = foundation::read_text_file(config_path);
  const std::string config = config_read ? foundation::BomText(*config_read).text : "";

  ToolboxSnapshot s;
  s.plugin_marketplace_input = state.plugin_marketplace_input;
  s.plugin_marketplaces = read_marketplace_tables(config, state.plugin_marketplace_input);
  s.builtin_plugins = discover_codex_plugins(config);
  s.session_bindings = state.session_bindings;
  s.synced_codex_threads = visible_synced_threads(state);
  s.trashed_codex_threads = state.trashed_codex_threads;
  s.session_sync = {state.session_sync.last_synced_at, s.synced_codex_threads.size()};
  s.mobile_channels = mask_channel_secrets(state.mobile_channels);
  s.selected_mobile_thread_id = state.selected_mobile_thread_id;
  s.mobile_remote = state.mobile_remote;
  s.codex_home = foundation::path_text(home);
  s.codex_config_path = foundation::path_text(config_path);
  return s;
}

OrderedJson to_json(const PluginMarketplaceInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["name"] = info.name;
  j["source"] = info.source;
  j["sourceType"] = info.source_type;
  j["isOfficial"] = info.is_official;
  j["isCurrent"] = info.is_current;
  return j;
}

OrderedJson to_json(const ToolboxSnapshot& s) {
  OrderedJson j = OrderedJson::object();
  j["pluginMarketplaceInput"] = s.plugin_marketplace_input;
  j["pluginMarketplaces"] = internal::list_json(s.plugin_marketplaces);
  j["builtinPlugins"] = to_json(s.builtin_plugins);
  j["sessionBindings"] = internal::list_json(s.session_bindings);
  j["codexThreads"] = internal::list_json(s.codex_threads);
  j["syncedCodexThreads"] = internal::list_json(s.synced_codex_threads);
  j["trashedCodexThreads"] = internal::list_json(s.trashed_codex_threads);
  j["sessionSync"] = to_json(s.session_sync);
  j["mobileChannels"] = internal::list_json(s.mobile_channels);
  j["selectedMobileThreadId"] = s.selected_mobile_thread_id;
  j["mobileRemote"] = to_json(s.mobile_remote);
  j["codexHome"] = s.codex_home;
  j["codexConfigPath"] = s.codex_config_path;
  return j;
}

}  // namespace lumenhold::codex_toolbox
