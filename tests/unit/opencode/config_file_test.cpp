#include "opencode/config_file.h"

#include <gtest/gtest.h>

#include "unit/opencode/opencode_test_support.h"

namespace lumenhold::opencode {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using lumenhold::testing::write_file;
using testing_support::OpenCodeTest;
using testing_support::ScopedEnv;

class OpenCodeConfigFile : public OpenCodeTest {};

TEST_F(OpenCodeConfigFile, PathRule) {
  const fs::path xdg = home_.root() / "xdg";
  struct Case {
    const char* what;
    std::optional<std::string> opencode_config, xdg_config;
    std::vector<std::string> present;  // created under the chosen folder
    fs::path want;
  } cases[] = {
      {"variable trimmed", "  /tmp/my oc.json ", std::nullopt, {}, "/tmp/my oc.json"},
      {"blank variable ignored", " \t", std::nullopt, {}, config()},
      {"XDG folder", std::nullopt, "  " + xdg.string() + " ", {}, xdg / "opencode/opencode.json"},
      {"blank XDG falls back to HOME", std::nullopt, "  ", {}, config()},
      {"unset XDG falls back to HOME", std::nullopt, std::nullopt, {}, config()},
      {"jsonc wins over json",
       std::nullopt,
       std::nullopt,
       {"opencode.jsonc", "opencode.json"},
       config_dir() / "opencode.jsonc"},
      {"json alone", std::nullopt, std::nullopt, {"opencode.json"}, config()},
  };
  for (const auto& c : cases) {
    fs::remove_all(config_dir());
    for (const auto& name : c.present) write_file(config_dir() / name, "{}");
    ScopedEnv a(kOpenCodeConfigVar, c.opencode_config);
    ScopedEnv b("XDG_CONFIG_HOME", c.xdg_config);
    EXPECT_EQ(opencode_config_path(), c.want) << c.what;
    EXPECT_EQ(opencode_config_from_env(), c.what == std::string("variable trimmed")) << c.what;
  }
  ScopedEnv bad("XDG_CONFIG_HOME", "\xff/x");
  EXPECT_EQ(opencode_config_path(), config()) << "invalid UTF-8 counts as unset";
}

TEST_F(OpenCodeConfigFile, Reader) {
  const std::string parse = "解析 OpenCode 配置失败（不是合法的 JSON/JSONC）: ";
  struct Case {
    const char* what;
    std::string text;
    std::optional<Json> want;
    std::string error_prefix;
  } cases[] = {
      {"empty file", "", Json::object(), ""},
      {"only blanks", " \r\n\t", Json::object(), ""},
      {"address beside a comment", "{\"u\":\"http://a//b\"} // c", Json{{"u", "http://a//b"}}, ""},
      {"markers in a plain string", R"({"u":"/* x */ //y"})", Json{{"u", "/* x */ //y"}}, ""},
      {"trailing commas", "{\"a\":[1,2,],\n \"b\":1, // c\n}", Json{{"a", {1, 2}}, {"b", 1}}, ""},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, parse},
      {"broken", "{\"a\":", std::nullopt, parse},
      {"array root", "[1]", std::nullopt, "OpenCode 配置根节点必须是 JSON 对象"},
  };
  for (const auto& c : cases) {
    write_file(config(), c.text);
    auto r = read_opencode_config(config());
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(*r, *c.want) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.what << ": " << r.error();
    }
  }
  fs::remove(config());
  EXPECT_EQ(*read_opencode_config(config()), Json::object()) << "missing file";
  fs::create_directories(config_dir() / "opencode.jsonc");
  auto folder = read_opencode_config(opencode_config_path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("读取 OpenCode 配置失败: ", 0), 0u) << folder.error();
}

TEST_F(OpenCodeConfigFile, ProviderIdAndModelReference) {
  EXPECT_EQ(normalize_opencode_provider_id("  OpenAI "), "openai");
  EXPECT_EQ(normalize_opencode_provider_id(""), "anthropic");
  EXPECT_EQ(normalize_opencode_provider_id("\u3000 "), "anthropic");
  struct Case {
    const char* provider;
    const char* model;
    const char* want;
  } cases[] = {
      {"openai", " gpt-x ", "openai/gpt-x"},
      {"openai", "openai/gpt-x", "openai/gpt-x"},
      {"openai", "OpenAI/gpt-x", "openai/OpenAI/gpt-x"},
      {"openai", "other/gpt-x", "openai/other/gpt-x"},
      {"openai", "  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(opencode_model_ref(c.provider, c.model), c.want) << c.model;
}

TEST_F(OpenCodeConfigFile, EnsureEntries) {
  Json doc = {{"a", nullptr}, {"b", {{"x", 1}}}, {"c", "text"}};
  ensure_object_entry(doc, "a")["k"] = 1;
  ensure_object_entry(doc, "b")["y"] = 2;
  ensure_object_entry(doc, "c");
  ensure_object_entry(doc, "d");
  EXPECT_EQ(doc, Json::parse(R"({"a":{"k":1},"b":{"x":1,"y":2},"c":{},"d":{}})"));
  Json models = {{"kept", {{"name", "Kept"}, {"limit", 5}}}, {"odd", 3}};
  ensure_opencode_model_entry(models, "kept");
  ensure_opencode_model_entry(models, "odd");
  ensure_opencode_model_entry(models, "new");
  EXPECT_EQ(models,
            Json::parse(R"({"kept":{"name":"Kept","limit":5},"odd":3,"new":{"name":"new"}})"));
}

}  // namespace
}  // namespace lumenhold::opencode
