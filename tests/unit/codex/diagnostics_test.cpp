/*
 * Checks the report that get_codex_diagnostics builds from config.toml, auth.json and the stored
 * profiles, along with two JSON forms. The tests set up the temporary home, take one report and
 * compare whole lists of findings, so an extra finding fails just as a missing one does.
 */
#include "codex/diagnostics.h"

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

using testing_support::CodexTest;

class CodexDiagnosticsTest : public CodexTest {};

TEST_F(CodexDiagnosticsTest, NothingThereGivesEveryFindingInByteOrder) {
  const CodexDiagnostics d = get_codex_diagnostics();
  EXPECT_FALSE(d.config_exists);
  EXPECT_FALSE(d.auth_exists);
  EXPECT_EQ(d.auth_mode, "unknown");
  EXPECT_FALSE(d.has_model_provider || d.has_model || d.has_base_url || d.has_api_key);
  // The order is that of the UTF-8 bytes and not of the checks: texts that begin with the ASCII
  // "config.toml" come before those that begin with Chinese characters.
  EXPECT_EQ(
      d.issues,
      (std::vector<std::string>{
          "config.toml 缺少 model 字段", "config.toml 缺少 model_provider 或 model_providers 配置",
          "未找到 ~/.codex/config.toml", "未检测到 Codex API Key", "未检测到 Codex Base URL"}));
  EXPECT_EQ(d.suggestions,
            (std::vector<std::string>{
                "可在 Toolbox 安装 Codex 插件市场", "在 Codex CLI 页面添加并切换一个配置",
                "在 Codex 配置中填写模型名后重新保存",
                "检查 auth.json 的 OPENAI_API_KEY 或 config.toml 的 experimental_bearer_token",
                "检查 provider 的 base_url 是否存在",
                "重新切换当前 Codex 配置，让 Lumenhold 写入完整 provider"}));
  const std::string json = foundation::to_compact_json(to_json(d));
  EXPECT_EQ(json.rfind(
                R"({"configPath":")" + (codex() / "config.toml").string() + R"(","authPath":")", 0),
            0u)
      << json;
  EXPECT_NE(json.find(R"("activeProfileName":"","pluginMarketplaces":[],"issues":[)"),
            std::string::npos)
      << json;
}

TEST_F(CodexDiagnosticsTest, ProviderTableBearerLineAndMarketplaces) {
  // The bearer line is indented and sits inside a provider table, yet it must count as a key and
  // set the auth mode. The four marketplaces give two entries: one and two share a source, empty
  // has nothing to list, and three must lose the carriage return of its CR LF line.
  put("config.toml",
      "model = \"m\"\n[model_providers.x]\nname = \"x-name\"\nbase_url = \"https://b\"\n"
      "  experimental_bearer_token = \"k\"\n"
      "[marketplaces.one]\nlast_updated = \"t\"\nsource_type = \"git\"\nsource = "
      "\"https://git/one\"\n"
      "[marketplaces.two]\nsource = \"https://git/one\"\n[marketplaces.empty]\nsource = \"\"\n"
      "[marketplaces.three]\r\nsource = \"a-source\"\r\n");
  const CodexDiagnostics d = get_codex_diagnostics();
  EXPECT_TRUE(d.has_model_provider);
  EXPECT_EQ(d.provider_name, "x-name");
  EXPECT_EQ(d.auth_mode, "official_account_api_quota");
  EXPECT_EQ(d.plugin_marketplaces, (std::vector<std::string>{"a-source", "https://git/one"}));
  EXPECT_TRUE(d.has_api_key);
  // Without model_provider no provider table is in effect, so its base_url is not the one Codex
  // uses.
  EXPECT_EQ(d.issues, (std::vector<std::string>{"未检测到 Codex Base URL"}));
  EXPECT_EQ(d.suggestions, (std::vector<std::string>{"检查 provider 的 base_url 是否存在"}));
}

TEST_F(CodexDiagnosticsTest, ActiveProfileAndImageSkillFinding) {
  put("auth.json", R"({"OPENAI_API_KEY":"k"})");
  put("config.toml",
      "model_provider = \"c\"\nmodel = \"m\"\n[model_providers.c]\nbase_url = "
      "\"u\"\n[gpt_image_2]\napi_key = \"ik\"\n");
  CodexProfilesData data;
  data.image_base_url_migrated = true;
  // The active profile comes second, so code that simply took the first would fail.
  for (const char* name : {"first", "second"}) {
    CodexProfile p;
    p.name = name;
    p.is_active = std::string(name) == "second";
    data.profiles.push_back(p);
  }
  ASSERT_TRUE(save_codex_profiles(data).ok());
  const CodexDiagnostics d = get_codex_diagnostics();
  EXPECT_EQ(d.auth_mode, "auth_json");
  EXPECT_EQ(d.active_profile_name, "second");
  // A key in [gpt_image_2] is enough to raise this finding, as no image skill is installed in the
  // temporary home.
  EXPECT_EQ(d.issues,
            (std::vector<std::string>{"图片 API 已配置，但 Codex 图片生成 Skill 尚未安装"}));
}

TEST_F(CodexDiagnosticsTest, RuntimeBackupJsonForm) {
  CodexRuntimeBackup b;
  // auth_backup stays unset and must appear as null, not be left out. The fields keep a fixed
  // order that is not alphabetical.
  b.created_at = "7";
  b.config_backup = "/b/config-1.toml";
  EXPECT_EQ(foundation::to_compact_json(runtime_backup_json(b)),
            R"({"configBackup":"/b/config-1.toml","authBackup":null,"createdAt":"7"})");
}

}  // namespace
}  // namespace lumenhold::codex
