// A temporary HOME for the OpenCode tests, the OpenCode tool installed (its
// backups and reader), and short helpers for OpenCode's file and the store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/data_dir.h"
#include "opencode/profile_store.h"
#include "opencode/tool.h"
#include "unit/support/temp_home.h"

namespace lumenhold::opencode::testing_support {

// Sets or unsets one variable of this process for a test, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

class OpenCodeTest : public ::testing::Test {
 protected:
  ~OpenCodeTest() override { opencode_store().inject_write_failure_for_tests(std::nullopt); }
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    profiles::install_tool(opencode_tool());
  }

  std::filesystem::path config_dir() const { return home_.home() / ".config" / "opencode"; }
  std::filesystem::path config() const { return config_dir() / "opencode.json"; }
  std::filesystem::path store_file() const { return home_.data_dir() / kOpenCodeProfilesFileName; }
  std::filesystem::path runtime_backups() const {
    return home_.data_dir() / "backups" / "opencode-runtime";
  }

  OpenCodeProfile add(const std::string& name, const std::string& key, const std::string& url,
                      std::optional<std::string> model, std::optional<std::string> provider) {
    auto p = add_opencode_profile({name, key, url, std::move(model), std::move(provider)});
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? *p : OpenCodeProfile{};
  }

  lumenhold::testing::TempHome home_;
};

}  // namespace lumenhold::opencode::testing_support
