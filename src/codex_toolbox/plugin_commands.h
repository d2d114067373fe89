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

// An accepted address or its ssh alias (exact, after trimming) as its https
// address; anything else as the default repository.
std::string normalize_marketplace_source(std::string_view source);
// "git" for http(s)://, ssh:// and git@ addresses, else "local".
std::string marketplace_source_type(std::string_view source);

// "plugin-marketplace-progress" events go to `progress` as it works.
Result<ToolboxSnapshot> apply_plugin_marketplace_task(std::string_view source,
                                                      const foundation::EventSink& progress = {});
Result<ToolboxSnapshot> repair_openai_bundled_plugins_body();
Result<ToolboxSnapshot> enable_codex_builtin_plugin_body(std::string_view plugin_id);
Result<ToolboxSnapshot> enable_important_codex_builtin_plugins_body();

}  // namespace lumenhold::codex_toolbox
