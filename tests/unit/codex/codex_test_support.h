// A temporary HOME with a Codex home of its own (CODEX_HOME unset, so the
// code under test finds ~/.codex inside it) and a TOML check by toml++.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "codex/profile_store.h"
#include "codex/tool.h"
#include "foundation/data_dir.h"
#include "platform/user_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/toml_check.h"

namespace lumenhold::codex::testing_support {

using lumenhold::testing::toml_error;

class CodexTest : public ::testing::Test {
 protected:
  CodexTest() {
    if (const char* v = std::getenv("CODEX_HOME")) saved_codex_home_ = v;
    ::unsetenv("CODEX_HOME");
  }
  ~CodexTest() override {
    if (saved_codex_home_) ::setenv("CODEX_HOME", saved_codex_home_->c_str(), 1);
  }
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    profiles::install_tool(codex_tool());
  }

  std::filesystem::path codex() const { return home_.home() / ".codex"; }
  std::filesystem::path store_file() const { return home_.data_dir() / "codex_profiles.json"; }
  void put(const std::string& name, std::string_view bytes) const {
    lumenhold::testing::write_file(codex() / name, bytes);
  }
  std::string get(const std::string& name) const {
    return lumenhold::testing::read_file(codex() / name);
  }
  bool has(const std::string& name) const { return std::filesystem::exists(codex() / name); }

  lumenhold::testing::TempHome home_;

 private:
  std::optional<std::string> saved_codex_home_;
};

}  // namespace lumenhold::codex::testing_support
