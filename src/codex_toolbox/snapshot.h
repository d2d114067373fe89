// The toolbox snapshot: the one picture of the toolbox the page gets, built
// afresh from the saved state, Codex's config.toml, the plug-ins on disk and
// the smart-control status. Building one writes nothing and sends nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/plugins.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/threads.h"
#include "foundation/json.h"

namespace lumenhold::codex_toolbox {

struct PluginMarketplaceInfo {
  std::string name;
  std::string source;
  std::string source_type;
  bool is_official = false;
  bool is_current = false;

  bool operator==(const PluginMarketplaceInfo&) const = default;
};

struct ToolboxSnapshot {
  std::string plugin_marketplace_input;
  std::vector<PluginMarketplaceInfo> plugin_marketplaces;
  CodexPluginStatus builtin_plugins;
  std::vector<CodexSessionBinding> session_bindings;
  std::vector<CodexThreadRecord> codex_threads;  // always empty
  std::vector<CodexThreadRecord> synced_codex_threads;
  std::vector<TrashedCodexThreadRecord> trashed_codex_threads;
  CodexSessionSyncState session_sync;
  std::vector<MobileChannelBinding> mobile_channels;  // secrets as "*"; JSON adds qrShown
  std::string selected_mobile_thread_id;
  RemoteDeviceState mobile_remote;
  std::string codex_home;
  std::string codex_config_path;
};

// The "[marketplaces.<name>]" tables of a config.toml text, in file order.
std::vector<PluginMarketplaceInfo> read_marketplace_tables(std::string_view config_text,
                                                           std::string_view current_source);
bool marketplace_configured_with_source(std::string_view config_text, std::string_view source);

// Fills the smart-control fields of mobileRemote from the local control
// service; the caller that holds the program's smart control hands it.
using RemoteProbe = std::function<void(RemoteDeviceState&)>;

// The smart-control fields through `probe`; without one the service reads
// as not answering.
void probe_smart_control_status(RemoteDeviceState& remote, const RemoteProbe& probe);

ToolboxSnapshot build_codex_toolbox_snapshot(const RemoteProbe& probe = {});

foundation::OrderedJson to_json(const PluginMarketplaceInfo& info);
// The 13 keys in order; command results carry it compact.
foundation::OrderedJson to_json(const ToolboxSnapshot& snapshot);

}  // namespace lumenhold::codex_toolbox
