// A temporary HOME with the Grok tool installed (its store reader in the
// backups), no systemd push, and a TOML check by toml++.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/data_dir.h"
#include "grok/profile_commands.h"
#include "grok/tool.h"
#include "platform/user_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/toml_check.h"

namespace lumenhold::grok::testing_support {

using lumenhold::testing::toml_error;

class GrokTest : public ::testing::Test {
 protected:
  ~GrokTest() override { grok_store().inject_write_failure_for_tests(std::nullopt); }
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    profiles::install_tool(grok_tool());
  }

  std::filesystem::path grok() const { return home_.home() / ".grok"; }
  std::filesystem::path config() const { return grok() / "config.toml"; }
  std::filesystem::path store_file() const { return home_.data_dir() / "grok_profiles.json"; }
  void put_config(std::string_view bytes) const { lumenhold::testing::write_file(config(), bytes); }
  std::string get_config() const { return lumenhold::testing::read_file(config()); }

  // Adds a profile and returns it; fails the test when the add fails.
  GrokProfile add(std::string name, std::string key, std::string base_url = "https://b/v1",
                  std::optional<std::string> model = std::nullopt,
                  std::optional<std::string> backend = std::nullopt) {
    auto p = add_grok_profile({std::move(name), std::move(key), std::move(base_url),
                               std::move(model), std::move(backend)});
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? *p : GrokProfile{};
  }

  lumenhold::testing::TempHome home_;
};

}  // namespace lumenhold::grok::testing_support
