// Fixture plug-in folders for the plug-in tests.
#pragma once

#include <filesystem>
#include <string>

#include "unit/support/temp_home.h"

namespace lumenhold::testing {

// <folder>/.codex-plugin/plugin.json with `manifest_json`, and one skill
// <folder>/skills/<skill>/SKILL.md whose front matter carries `description`.
inline void plugin_folder(const std::filesystem::path& folder, const std::string& manifest_json,
                          const std::string& skill = "main",
                          const std::string& description = "does things") {
  write_file(folder / ".codex-plugin" / "plugin.json", manifest_json);
  write_file(folder / "skills" / skill / "SKILL.md",
             "---\nname: " + skill + "\ndescription: " + description + "\n---\nbody\n");
}

inline std::string manifest(const std::string& name, const std::string& extra = "") {
  return "{\"name\":\"" + name + "\"" + extra + "}";
}

}  // namespace lumenhold::testing
