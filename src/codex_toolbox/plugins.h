// The records in which the toolbox describes the Codex plug-ins found on
// disk, and the discovery that fills them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace lumenhold::codex_toolbox {

struct CodexPluginSkill {
  std::string name;
  std::string description;
};

struct CodexPluginInfo {
  std::string id;
  std::string name;
  std::string display_name;
  std::string marketplace;
  std::string version;
  std::string description;
  std::string root;
  bool enabled = false;
  bool important = false;
  std::vector<CodexPluginSkill> skills;
};

struct CodexPluginStatus {
  bool available = false;
  std::string marketplace_source;
  bool marketplace_configured = false;
  std::uint64_t enabled_count = 0;
  std::uint64_t total_count = 0;
  std::uint64_t important_enabled_count = 0;
  std::uint64_t important_total_count = 0;
  std::vector<CodexPluginInfo> plugins;
  std::string last_error;
};

inline constexpr const char* kNoPluginFoldersError =
    "未找到 Codex App 自带插件或本地插件缓存；已检查 Codex App openai-bundled 与 "
    "~/.codex/plugins/cache";

inline constexpr const char* kNoPluginsParsedError =
    "已发现插件来源，但没有解析到可启用的 Codex 插件";

foundation::OrderedJson to_json(const CodexPluginSkill& skill);
foundation::OrderedJson to_json(const CodexPluginInfo& plugin);
foundation::OrderedJson to_json(const CodexPluginStatus& status);

// The plug-ins of every source (find_plugin_sources), the first of a name
// winning, important ones first, with the enabled marks of `config_text`.
// Never fails.
CodexPluginStatus discover_codex_plugins(std::string_view config_text);

}  // namespace lumenhold::codex_toolbox
