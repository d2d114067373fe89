/*
 * Fills the descriptor through which the shared profile layer handles Claude Desktop. Store-based
 * abilities such as summaries, transfer and active marks come from shared helpers bound to the
 * profile store, while switching and start-up are small closures around the functions of the
 * switch. Those closures keep a reference to the gateway control and run later, long after the
 * descriptor is built.
 */
#include "claude_desktop/tool.h"

#include "claude_desktop/config_files.h"
#include "claude_desktop/profile_commands.h"
#include "claude_desktop/profile_store.h"
#include "foundation/log.h"

namespace lumenhold::claude_desktop {

namespace {

// A record of an exported file through the add.
Result<ClaudeDesktopProfile> added_from_export(const ClaudeDesktopProfile& p) {
  // The exported id, active mark and creation time are not passed on, so an imported record cannot
  // take over the identity or the active state of a stored one. Designated initializers must
  // follow the declaration order of the input struct.
  return new_claude_desktop_profile({.name = p.name,
                                     .api_key = p.api_key,
                                     .base_url = p.base_url,
                                     .connection_mode = p.connection_mode,
                                     .api_format = p.api_format,
                                     .model_id = p.model_id,
                                     .sonnet_model = p.sonnet_model,
                                     .opus_model = p.opus_model,
                                     .haiku_model = p.haiku_model,
                                     .available_models = p.available_models,
                                     .proxy_failover = p.proxy_failover});
}

}  // namespace

profiles::ToolDescriptor claude_desktop_tool(const GatewayControl& gateway) {
  const ClaudeDesktopStore& store = claude_desktop_store();
  profiles::ToolDescriptor t;
  t.key = "claude_desktop";
  t.title = "Claude Desktop";
  t.in_tray = false;
  t.store_file = store.layout().file_name;
  t.store_order = 2;
  t.summaries = profiles::summaries_of(store);
  t.health_checked = false;
  t.links = profiles::no_link_import(t.key);
  profiles::attach_store_transfer<ClaudeDesktopProfilesData, ClaudeDesktopProfile>(
      t, store, "claude_desktop", added_from_export, add_exported_claude_desktop_profiles);
  // Read strictly: a store that cannot be read is never written.
  t.load_for_key_resave = [] {
    profiles::KeyResave out;
    out.subject = "Claude Desktop 配置";
    auto list = load_claude_desktop_profiles_strictly();
    if (!list) {
      out.unreadable = list.error();
    } else {
      // The closure owns the list as it was read here, so the save writes exactly that reading,
      // less any record with the Official id. On a failed read no save is set, only the error
      // text.
      out.save = [list = std::move(*list)] { return save_claude_desktop_profiles(list); };
    }
    return out;
  };
  // The descriptor's interface wants a plain status, so the details of the result, such as the
  // restart message, are dropped here. The app state and event sink are not needed.
  t.switch_to = [&gateway](foundation::AppState&, const std::string& id,
                           const foundation::EventSink&) -> Status {
    auto result = apply_claude_desktop_profile(id, gateway);
    if (!result) return std::move(result).take_error();
    return Ok();
  };
  // A failed restore is logged and goes no further, so it does not stop the start of the program.
  t.on_startup = [&gateway] {
    if (Status s = restore_claude_desktop_gateway(gateway); !s)
      foundation::log_error("[claude-desktop-gateway] 启动恢复失败：" + s.error());
  };
  t.mark_active = profiles::mark_active_of(store);
  t.notify_saves = profiles::notify_saves_of(store);
  t.own_files = [] {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& path : claude_desktop_config_paths().all())
      files.push_back(path);
    return files;
  };
  return t;
}

}  // namespace lumenhold::claude_desktop
