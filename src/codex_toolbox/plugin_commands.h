// The plug-in commands of the toolbox: register the program's own marketplace
// through the Codex CLI, prune stale local marketplace tables, and switch
// built-in plug-ins on. Each holds codex::codex_config_lock() around every
// read-change-write of config.toml and answers with the toolbox snapshot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/snapshot.h"
#include "foundation/events.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {

struct MarketplaceRepository {
  std::string https;
  std::string ssh;  // empty: no alias
};
std::vector<MarketplaceRepository> accepted_marketplace_repositories();
std::string default_marketplace_repository();

inline constexpr const char* kUnknownMarketplace = "不支持的插件市场来源";

// An accepted address or its ssh alias (exact, after trimming) as its https
// address; a blank source as the default repository. Error:
// kUnknownMarketplace for anything else (nothing is run or written).
Result<std::string> normalize_marketplace_source(std::string_view source);
// "git" for http(s)://, ssh:// and git@ addresses, else "local".
std::string marketplace_source_type(std::string_view source);

// "plugin-marketplace-progress" events go to `progress` as it works.
Result<ToolboxSnapshot> apply_plugin_marketplace_task(std::string_view source,
                                                      const foundation::EventSink& progress = {});
Result<ToolboxSnapshot> repair_openai_bundled_plugins_body();
// Errors: "非法插件 ID", "未找到该内置插件，未启用" (no plug-in of that id lies
// here; config.toml is left as it was), the write's.
Result<ToolboxSnapshot> enable_codex_builtin_plugin_body(std::string_view plugin_id);
Result<ToolboxSnapshot> enable_important_codex_builtin_plugins_body();

}  // namespace lumenhold::codex_toolbox
