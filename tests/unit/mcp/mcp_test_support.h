// A temporary HOME with CODEX_HOME unset, and the three tools' files in it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/json.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::mcp::testing_support {

class McpTest : public ::testing::Test {
 protected:
  std::filesystem::path claude_json() const { return home_.home() / ".claude.json"; }
  std::filesystem::path codex_toml() const { return home_.home() / ".codex" / "config.toml"; }
  std::filesystem::path gemini_json() const { return home_.home() / ".gemini" / "settings.json"; }
  void put(const std::filesystem::path& p, const std::string& text) const {
    lumenhold::testing::write_file(p, text);
  }
  std::string get(const std::filesystem::path& p) const { return lumenhold::testing::read_file(p); }
  foundation::Json json_of(const std::filesystem::path& p) const {
    return foundation::Json::parse(get(p));
  }
  // Inode and modification time, to tell a rewrite from no write.
  static std::pair<ino_t, long long> stamp(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {st.st_ino,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }

  lumenhold::testing::TempHome home_;
  lumenhold::testing::ScopedEnv no_codex_home_{"CODEX_HOME", nullptr};
};

}  // namespace lumenhold::mcp::testing_support
