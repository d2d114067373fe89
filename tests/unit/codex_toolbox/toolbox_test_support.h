// A temporary HOME with its own Codex home and loopback addresses for the
// toolbox tests, and small writers of Codex's index and rollout files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/app_paths.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::testing {

class ToolboxTest : public ::testing::Test {
 protected:
  ToolboxTest()
      : codex_home_env_("CODEX_HOME", (home_.home() / ".codex").c_str()),
        probe_env_("LUMENHOLD_LOCAL_IP_PROBE_URL", "http://127.0.0.1"),
        name_env_("COMPUTERNAME", "test-box") {}

  std::filesystem::path codex_home() const { return foundation::codex_home_dir(); }
  std::filesystem::path state_path() const { return home_.data_dir() / "codex_toolbox_state.json"; }

  // Appends one line of session_index.jsonl.
  void index_line(const std::string& json) const {
    std::filesystem::create_directories(codex_home());
    std::string text;
    const auto p = codex_home() / "session_index.jsonl";
    if (std::filesystem::exists(p)) text = read_file(p);
    write_file(p, text + json + "\n");
  }
  void index_thread(const std::string& id, const std::string& name) const {
    index_line(R"({"id":")" + id + R"(","thread_name":")" + name +
               R"(","updated_at":"2026-12-01T10:00:00Z"})");
  }
  // sessions/<rel>, with the given JSON lines.
  void rollout(const std::string& rel, const std::string& lines) const {
    const auto p = codex_home() / "sessions" / rel;
    std::filesystem::create_directories(p.parent_path());
    write_file(p, lines);
  }
  // An index line and a rollout file with a folder and one message each way.
  void thread(const std::string& id, const std::string& name, const std::string& cwd) const {
    index_thread(id, name);
    rollout("2026/12/01/rollout-" + id + ".jsonl",
            R"({"payload":{"cwd":")" + cwd +
                R"("}})"
                "\n" +
                R"({"payload":{"role":"user","content":"question )" + id +
                R"("}})"
                "\n" +
                R"({"payload":{"role":"assistant","content":"answer )" + id +
                R"("}})"
                "\n");
  }

  TempHome home_;
  ScopedEnv codex_home_env_;
  ScopedEnv probe_env_;
  ScopedEnv name_env_;
};

}  // namespace lumenhold::testing
