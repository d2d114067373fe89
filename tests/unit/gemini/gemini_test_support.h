// A temporary HOME for the Gemini tests, the Gemini tool installed (its
// backups and reader), no user manager pushed to, and short helpers for
// ~/.gemini/settings.json, the user variables and the store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/data_dir.h"
#include "gemini/profile_store.h"
#include "gemini/tool.h"
#include "platform/user_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::gemini::testing_support {

class GeminiTest : public ::testing::Test {
 protected:
  ~GeminiTest() override { gemini_store().inject_write_failure_for_tests(std::nullopt); }
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    profiles::install_tool(gemini_tool());
  }

  std::filesystem::path settings() const { return home_.home() / ".gemini" / "settings.json"; }
  std::filesystem::path store_file() const { return home_.data_dir() / kGeminiProfilesFileName; }
  std::filesystem::path backups() const { return home_.data_dir() / "backups"; }
  void put_settings(std::string_view bytes) const {
    lumenhold::testing::write_file(settings(), bytes);
  }
  std::string settings_text() const { return lumenhold::testing::read_file(settings()); }
  static std::optional<std::string> var(const char* name) {
    return platform::read_user_env_var(name);
  }

  GeminiProfile add(const std::string& name, const std::string& key, const std::string& url,
                    std::optional<std::string> model) {
    auto p = add_gemini_profile({name, key, url, std::move(model)});
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? *p : GeminiProfile{};
  }

  lumenhold::testing::TempHome home_;
};

}  // namespace lumenhold::gemini::testing_support
