#include "opencode/status.h"

#include <gtest/gtest.h>

#include "foundation/api_keys.h"
#include "opencode/config_file.h"
#include "unit/opencode/opencode_test_support.h"

namespace lumenhold::opencode {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::write_file;
using testing_support::OpenCodeTest;
using testing_support::ScopedEnv;

class OpenCodeStatus : public OpenCodeTest {
 protected:
  // No real opencode of the machine counts.
  ScopedEnv path_{"PATH", (home_.root() / "empty-bin").string()};
};

TEST_F(OpenCodeStatus, NoFile) {
  auto s = get_opencode_runtime_status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(foundation::to_compact_json(to_json(*s)),
            R"({"apiKey":"","baseUrl":"","configExists":false,"configPath":")" + config().string() +
                R"(","installed":false,"model":"","provider":"","source":"global"})");
}

TEST_F(OpenCodeStatus, ReadsBothLayouts) {
  struct Case {
    const char* what;
    const char* file;
    std::string provider, model, key, base_url;
  } cases[] = {
      {"provider layout",
       R"({"model":"anthropic/claude-x","provider":{"anthropic":{"options":{"apiKey":"sk-ant-123456789012345678907890","baseURL":"https://a/ "}}}})",
       "anthropic", "anthropic/claude-x", "sk-ant****7890", "https://a/ "},
      {"model without slash, one provider",
       R"({"model":"m","provider":{"p":{"options":{"apiKey":" abcdefghijk "}}}})", "p", "m", "****",
       ""},
      {"model without slash, two providers",
       R"({"model":"m","provider":{"p":{"options":{"apiKey":"k"}},"q":{}}})", "", "m", "", ""},
      {"model starting with a slash", R"({"model":"/m","provider":{"p":{"options":{}}}})", "p",
       "/m", "", ""},
      {"providers layout, model object",
       R"({"model":{"providerID":"openai","model":" gpt-x "},"providers":{"openai":{"settings":{"apiKey":"abcdef1234567890123456wxyz","baseURL":"https://o"}}}})",
       "openai", "openai/gpt-x", "abcdef****wxyz", "https://o"},
      {"same id under both: providers and its settings",
       R"({"model":"x/m","provider":{"x":{"options":{"apiKey":"from-options"}}},"providers":{"x":{"settings":{"apiKey":"from-settings-of-providers-ings"}}}})",
       "x", "x/m", "from-s****ings", ""},
      {"options not an object, key a number",
       R"({"model":"x/m","provider":{"x":{"options":[1]},"y":{"options":{"apiKey":5}}}})", "x",
       "x/m", "", ""},
      {"blank key", R"({"model":"x/m","provider":{"x":{"options":{"apiKey":"   "}}}})", "x", "x/m",
       "", ""},
  };
  for (const auto& c : cases) {
    write_file(config(), c.file);
    auto s = get_opencode_runtime_status();
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    EXPECT_EQ(s->provider, c.provider) << c.what;
    EXPECT_EQ(s->model, c.model) << c.what;
    EXPECT_EQ(s->api_key, c.key) << c.what;
    EXPECT_EQ(s->base_url, c.base_url) << c.what;
    EXPECT_TRUE(s->config_exists) << c.what;
    // The import's key in the clear is the one the status shows masked.
    auto plain = opencode_current_api_key();
    ASSERT_TRUE(plain.ok()) << c.what << ": " << plain.error();
    EXPECT_EQ(foundation::mask_key_for_status(*plain), s->api_key) << c.what;
  }
  write_file(config(),
             R"({"model":"a/m","provider":{"a":{"options":{"apiKey":"sk-ant-1234567890"}}}})");
  EXPECT_EQ(opencode_current_api_key().value(), "sk-ant-1234567890");
}

TEST_F(OpenCodeStatus, MalformedFileFailsWithTheParseMessage) {
  write_file(config(), "{\"model\":");
  auto s = get_opencode_runtime_status();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("解析 OpenCode 配置失败（不是合法的 JSON/JSONC）: ", 0), 0u)
      << s.error();
}

TEST_F(OpenCodeStatus, SourceFollowsTheVariable) {
  ScopedEnv env(kOpenCodeConfigVar, (home_.root() / "missing.json").string());
  auto s = get_opencode_runtime_status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->source, "env:OPENCODE_CONFIG");
  EXPECT_FALSE(s->config_exists);
  EXPECT_EQ(s->config_path, (home_.root() / "missing.json").string());
}

TEST_F(OpenCodeStatus, InstalledSearch) {
  const fs::path bin = home_.root() / "bin";
  const fs::path other = home_.root() / "other";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string path_var;
    bool want;
  } cases[] = {
      {"executable on PATH",
       [&] {
         write_file(bin / "opencode", "#!/bin/sh\n");
         fs::permissions(bin / "opencode", fs::perms::owner_all);
       },
       other.string() + ":" + bin.string(), true},
      {"a folder of that name", [&] { fs::create_directories(bin / "opencode"); }, bin.string(),
       false},
      {"not executable", [&] { write_file(bin / "opencode", "x"); }, bin.string(), false},
      {"empty PATH entries are not the working folder", [] {}, "::", false},
      {"~/.opencode/bin",
       [&] {
         write_file(home_.home() / ".opencode/bin/opencode", "#!/bin/sh\n");
         fs::permissions(home_.home() / ".opencode/bin/opencode", fs::perms::owner_all);
       },
       other.string(), true},
      {"~/.local/share/opencode/bin",
       [&] {
         write_file(home_.home() / ".local/share/opencode/bin/opencode", "#!/bin/sh\n");
         fs::permissions(home_.home() / ".local/share/opencode/bin/opencode", fs::perms::owner_all);
       },
       other.string(), true},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin);
    fs::remove_all(home_.home() / ".opencode");
    fs::remove_all(home_.home() / ".local/share/opencode");
    c.make();
    ScopedEnv env("PATH", c.path_var);
    EXPECT_EQ(opencode_installed(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace lumenhold::opencode
