#include "opencode/switch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "foundation/api_keys.h"
#include "opencode/config_file.h"
#include "unit/opencode/opencode_test_support.h"

namespace lumenhold::opencode {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;
using testing_support::OpenCodeTest;
using testing_support::ScopedEnv;

class OpenCodeSwitch : public OpenCodeTest {
 protected:
  bool active(const std::string& id) const {
    for (const auto& p : load_opencode_profiles().profiles)
      if (p.id == id) return p.is_active;
    return false;
  }
  std::vector<fs::path> runtime_copies() const {
    std::vector<fs::path> out;
    if (!fs::exists(runtime_backups())) return out;
    for (const auto& e : fs::directory_iterator(runtime_backups())) out.push_back(e.path());
    return out;
  }
};

TEST_F(OpenCodeSwitch, EmptyHomeGetsExactlyTheProviderLayout) {
  const auto p = add("O", "k", "https://h/v1", "gpt-x", "openai");
  ASSERT_TRUE(switch_opencode_profile(p.id).ok());
  EXPECT_EQ(read_file(config()),
            "{\n"
            "  \"$schema\": \"https://opencode.ai/config.json\",\n"
            "  \"model\": \"openai/gpt-x\",\n"
            "  \"provider\": {\n"
            "    \"openai\": {\n"
            "      \"models\": {\n"
            "        \"gpt-x\": {\n"
            "          \"name\": \"gpt-x\"\n"
            "        }\n"
            "      },\n"
            "      \"options\": {\n"
            "        \"apiKey\": \"k\",\n"
            "        \"baseURL\": \"https://h/v1\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "the file holds the key";
  EXPECT_TRUE(active(p.id));
  EXPECT_TRUE(runtime_copies().empty()) << "nothing to back up";
}

TEST_F(OpenCodeSwitch, LayoutRules) {
  struct Case {
    const char* what;
    const char* before;
    std::string provider, model, base_url, key;
    const char* after;
  } cases[] = {
      {"providers holds the id",
       R"({"providers":{"openai":{"settings":{"apiKey":"old"},"x":1}},"provider":{"openai":{}}})",
       "openai", "gpt-x", "https://h", "k",
       R"({"$schema":"https://opencode.ai/config.json","model":{"model":"gpt-x","providerID":"openai"},"provider":{"openai":{}},"providers":{"openai":{"models":{"gpt-x":{"name":"gpt-x"}},"settings":{"apiKey":"k","baseURL":"https://h"},"x":1}}})"},
      {"provider holds the id, model an object becomes text",
       R"({"$schema":"mine","provider":{"openai":{"options":{"baseURL":"https://old"}}},"model":{"providerID":"x","model":"y"}})",
       "openai", "openai/gpt-x", "", "k",
       R"({"$schema":"mine","model":"openai/gpt-x","provider":{"openai":{"models":{"gpt-x":{"name":"gpt-x"}},"options":{"apiKey":"k"}}}})"},
      {"providers an empty array", R"({"providers":[]})", "DeepSeek", "", " https://d/// ", "",
       R"({"$schema":"https://opencode.ai/config.json","providers":{"deepseek":{"settings":{"apiKey":"","baseURL":"https://d"}}}})"},
      {"model object alone picks providers", R"({"model":{"providerID":"a","model":"b"}})", "",
       "other/m", "", "k",
       R"({"$schema":"https://opencode.ai/config.json","model":{"model":"other/m","providerID":"anthropic"},"providers":{"anthropic":{"models":{"other/m":{"name":"other/m"}},"settings":{"apiKey":"k"}}}})"},
      {"empty model leaves model and models alone; existing model entry kept",
       R"({"model":"keep/this","provider":{"openai":{"models":{"m":{"name":"M","limit":{"context":1}}},"options":5}}})",
       "openai", "", "https://h", "k",
       R"({"$schema":"https://opencode.ai/config.json","model":"keep/this","provider":{"openai":{"models":{"m":{"limit":{"context":1},"name":"M"}},"options":{"apiKey":"k","baseURL":"https://h"}}}})"},
  };
  for (const auto& c : cases) {
    Json doc = Json::parse(c.before);
    OpenCodeProfile p{"i", "n", c.key, c.base_url, c.model, c.provider, false, "1"};
    apply_opencode_profile(doc, p);
    EXPECT_EQ(doc, Json::parse(c.after)) << c.what << "\n" << doc.dump();
  }
}

TEST_F(OpenCodeSwitch, JsoncKeepsItsNameAndItsOldBytesAreBackedUp) {
  const std::string jsonc =
      "{\n  // my provider\n  \"provider\": {\"x\": {\"options\": {}},},\n"
      "  /* \"model\": \"x/y\", */\n}\n";
  const fs::path file = config_dir() / "opencode.jsonc";
  write_file(file, jsonc);
  const auto p = add("O", "k", "", "m", "x");
  ASSERT_TRUE(switch_opencode_profile(p.id).ok());
  EXPECT_FALSE(fs::exists(config()));
  const std::string written = read_file(file);
  EXPECT_EQ(
      Json::parse(written),
      Json::parse(
          R"({"$schema":"https://opencode.ai/config.json","model":"x/m","provider":{"x":{"models":{"m":{"name":"m"}},"options":{"apiKey":"k"}}}})"));
  EXPECT_EQ(written.back(), '\n');
  const auto copies = runtime_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].extension(), ".jsonc");
  EXPECT_EQ(copies[0].filename().string().rfind("config-", 0), 0u);
  EXPECT_EQ(read_file(copies[0]), jsonc);
}

TEST_F(OpenCodeSwitch, RuntimeBackupsKeepTheTwentyNewest) {
  fs::create_directories(runtime_backups());
  for (int i = 0; i < 25; ++i)
    write_file(runtime_backups() / ("config-20200101-0000" + std::to_string(10 + i) + ".json"),
               "{}");
  write_file(config(), "{}");
  const auto p = add("O", "k", "", "m", "x");
  ASSERT_TRUE(switch_opencode_profile(p.id).ok());
  const auto copies = runtime_copies();
  EXPECT_EQ(copies.size(), 20u);
  EXPECT_FALSE(fs::exists(runtime_backups() / "config-20200101-000010.json"));
}

TEST_F(OpenCodeSwitch, OpenCodeConfigVariableNamesTheFile) {
  const fs::path custom = home_.root() / "elsewhere" / "oc.json";
  ScopedEnv env(kOpenCodeConfigVar, custom.string());
  const auto p = add("O", "k", "", "m", "");
  ASSERT_TRUE(switch_opencode_profile(p.id).ok());
  EXPECT_EQ(Json::parse(read_file(custom)).at("model"), "anthropic/m");
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(OpenCodeSwitch, RefusalsWriteNothing) {
  const auto good = add("Good", "k", "", "m", "x");
  OpenCodeProfilesData data = load_opencode_profiles();
  data.profiles.push_back({"foreign", "Foreign", "enc:v1:AAAA", "", "m", "x", false, "1"});
  // Stored as is: an encrypted text is not encrypted again.
  ASSERT_TRUE(save_opencode_profiles(data).ok());
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string id;
    std::string error_prefix;
  } cases[] = {
      {"unknown id", std::nullopt, "nope", "配置未找到"},
      {"key from another machine", std::nullopt, "foreign",
       "OpenCode 配置「Foreign」的 API Key 无法在本机解密"},
      {"damaged file", std::string("{\"a\":"), good.id,
       "解析 OpenCode 配置失败（不是合法的 JSON/JSONC）: "},
      {"array root", std::string("[]"), good.id, "OpenCode 配置根节点必须是 JSON 对象"},
  };
  for (const auto& c : cases) {
    fs::remove_all(config_dir());
    if (c.file) write_file(config(), *c.file);
    const std::string store_before = read_file(store_file());
    auto s = switch_opencode_profile(c.id);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().rfind(c.error_prefix, 0), 0u) << c.what << ": " << s.error();
    if (c.file)
      EXPECT_EQ(read_file(config()), *c.file) << c.what;
    else
      EXPECT_FALSE(fs::exists(config_dir())) << c.what;
    EXPECT_EQ(read_file(store_file()), store_before) << c.what;
    EXPECT_TRUE(runtime_copies().empty()) << c.what;
  }
}

TEST_F(OpenCodeSwitch, FailedStoreSaveRestoresTheFile) {
  const std::string before = "{\n  // mine\n  \"theme\": \"x\",\n}\n";
  write_file(config(), before);
  const auto p = add("O", "k", "", "m", "x");
  opencode_store().inject_write_failure_for_tests("原子替换文件失败: disk full");
  auto s = switch_opencode_profile(p.id);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("原子替换文件失败: disk full", 0), 0u) << s.error();
  EXPECT_EQ(read_file(config()), before);
  opencode_store().inject_write_failure_for_tests(std::nullopt);
  EXPECT_FALSE(active(p.id));
}

TEST_F(OpenCodeSwitch, ASecondSwitchWhileOneRunsIsRefused) {
  const auto p = add("O", "k", "", "m", "x");
  std::unique_lock held(opencode_switch_lock());
  auto other = std::async(std::launch::async, [&] { return switch_opencode_profile(p.id); });
  auto s = other.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "正在切换 OpenCode 配置，请稍后重试");
  held.unlock();
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_TRUE(switch_opencode_profile(p.id).ok());
}

TEST_F(OpenCodeSwitch, SwitchingMovesTheActiveMark) {
  const auto a = add("A", "ka", "", "m", "x");
  const auto b = add("B", "kb", "", "m", "x");
  ASSERT_TRUE(switch_opencode_profile(a.id).ok());
  ASSERT_TRUE(switch_opencode_profile(b.id).ok());
  EXPECT_FALSE(active(a.id));
  EXPECT_TRUE(active(b.id));
  EXPECT_EQ(Json::parse(read_file(config()))["provider"]["x"]["options"]["apiKey"], "kb");
}

}  // namespace
}  // namespace lumenhold::opencode
