/*
 * Reads the Codex setup found on disk and checks what comes back as single TOML values, as a
 * status and as an imported profile. The first test hands text straight to the TOML readers. The
 * others write config.toml and auth.json with put, then call read_codex_current_config,
 * get_codex_status or import_codex_current. Several tests rewrite a file between two calls, so
 * each call has to read the files again. The import also works on the stored profiles, which is
 * why its test saves one first.
 */
#include "codex/status.h"

#include <gtest/gtest.h>

#include "codex/image_skill.h"
#include "foundation/json.h"
#include "platform/user_env.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

using testing_support::CodexTest;

TEST(CodexTomlReaders, RootKeysTablesAndQuotes) {
  const std::string text =
      "model_provider = \"relay\"\nmodel=x\nmodel_x = \"no\"\n"
      "notes = \"\"\"\nmodel = \"inside a string\"\n\"\"\"\n"
      "[profiles.p]\nmodel = \"from a profile\"\nbase_url = \"other\"\n"
      "[model_providers.relay] # note\nbase_url = 'https://relay/v1'\nname = \"relay\" # trailing\n"
      "[gpt_image_2]\napi_key = \"ik\"\n";
  // The root lookup gives an empty string here instead of going on to a later match: model_x is
  // another key, one model line sits inside a multi-line string, and one belongs to [profiles.p].
  EXPECT_EQ(toml_top_value(text, "model"), "")
      << "model=x has no blank; later tables and strings do not count";
  EXPECT_EQ(toml_top_value(text, "model_provider"), "relay");
  EXPECT_EQ(toml_table_value(text, "model_providers.relay", "base_url"), "https://relay/v1");
  EXPECT_EQ(toml_table_value(text, "model_providers.relay", "name"), "relay")
      << "a comment after the value is no part of it";
  EXPECT_EQ(toml_table_value(text, "gpt_image_2", "api_key"), "ik");
  EXPECT_EQ(toml_table_value(text, "profiles.p", "nothing"), "");
  EXPECT_EQ(toml_unquote("  'a'  "), "a");
  // Quotes come off only as a matching pair, so text that opens with a double quote and ends with
  // a single one comes back with both.
  EXPECT_EQ(toml_unquote("\"a'"), "\"a'");
  // The value runs from the first equals sign after the key, so the ones inside the token stay;
  // neither the indent nor the table around it matters.
  EXPECT_EQ(toml_bearer_token("[t]\n  experimental_bearer_token = \"sk=with=eq\"\n"), "sk=with=eq");
  // The first line that starts with the key decides. It has no value, so the result is empty and
  // the good line below it is not used.
  EXPECT_EQ(toml_bearer_token("experimental_bearer_token\nexperimental_bearer_token = \"later\"\n"),
            "");
}

class CodexStatusTest : public CodexTest {};

TEST_F(CodexStatusTest, NoCodexFolderAtAll) {
  const CodexStatus s = get_codex_status();
  EXPECT_EQ(
      foundation::to_compact_json(to_json(s)),
      R"({"apiKey":"","baseUrl":"","model":"","imageApiKey":"","imageBaseUrl":"","imageSkillInstalled":false,"accountLogin":false})");
  EXPECT_EQ(import_codex_current("x").error(), "未检测到当前 Codex 配置");
}

TEST_F(CodexStatusTest, KeySourcesInOrder) {
  // An empty key in auth.json counts as no key, so the bearer token of config.toml is taken; once
  // auth.json holds a real key, that one wins.
  put("config.toml", "[model_providers.c]\nexperimental_bearer_token = \"sk-bearer\"\n");
  put("auth.json", R"({"OPENAI_API_KEY":""})");
  EXPECT_EQ(read_codex_current_config().api_key, "sk-bearer");
  put("auth.json", R"({"OPENAI_API_KEY":"sk-auth"})");
  EXPECT_EQ(read_codex_current_config().api_key, "sk-auth");
  // Valid JSON that is an array, not an object, gives no key and no failure: the reader falls back
  // to the bearer token.
  put("auth.json", R"(["sk-auth"])");
  EXPECT_EQ(read_codex_current_config().api_key, "sk-bearer");
}

TEST_F(CodexStatusTest, BaseUrlComesFromTheNamedProviderOnly) {
  put("config.toml",
      "model_provider = \"a\"\nmodel = \"m1\"\n[model_providers.b]\nbase_url = "
      "\"https://b\"\n[model_providers.a]\nname = \"a\"\n");
  EXPECT_EQ(read_codex_current_config().base_url, "") << "another provider's base_url is not ours";
  // With no base_url in the table of the named provider, the one at the root of the file is the
  // fallback.
  put("config.toml",
      "model_provider = \"a\"\nbase_url = \"https://root\"\n[model_providers.a]\nname = \"a\"\n");
  EXPECT_EQ(read_codex_current_config().base_url, "https://root");
}

TEST_F(CodexStatusTest, AccountLoginAndImageSettings) {
  put("config.toml",
      "model_provider = \"openai\"\nforced_login_method = \"chatgpt\"\n[gpt_image_2]\nbase_url = "
      "\"https://t\"\n");
  // The two variables show the rule for the environment: a value with text is used as it stands,
  // blanks included, while one of blanks alone counts as unset and leaves the base_url of
  // [gpt_image_2] in force.
  ASSERT_TRUE(platform::set_user_env_var(kImageApiKeyVar, " env-key ").ok());
  ASSERT_TRUE(platform::set_user_env_var(kImageBaseUrlVar, "  ").ok());
  const CodexStatus s = get_codex_status();
  EXPECT_TRUE(s.account_login);
  EXPECT_EQ(s.config.image_api_key, " env-key ");
  EXPECT_EQ(s.config.image_base_url, "https://t");
  // The same provider without forced_login_method is no account login, so the provider name alone
  // does not decide it.
  put("config.toml", "model_provider = \"openai\"\n");
  EXPECT_FALSE(get_codex_status().account_login);
}

// Each value as TOML reads it: a comment after it, escapes, literal strings
// and a number are no part of the text or read as TOML gives them.
TEST_F(CodexStatusTest, ImportReadsEachValueAsTomlDoes) {
  put("config.toml",
      "model_provider = 'relay' # mine\nmodel = \"gpt-5-codex\" # trailing comment\n"
      "[model_providers.relay]\nbase_url = \"https://r.test/v1\" # the relay\n"
      "experimental_bearer_token = \"sk-\\u0041b\"  # a key\n");
  auto p = import_codex_current("relay");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->model, "gpt-5-codex");
  EXPECT_EQ(p->base_url, "https://r.test/v1");
  EXPECT_EQ(p->api_key, "sk-Ab");
  EXPECT_EQ(get_codex_status().config.model, "gpt-5-codex");
}

TEST_F(CodexStatusTest, ImportRecordsTheConfigurationOnce) {
  put("config.toml",
      "model_provider = \"customer\"\nmodel = \"gpt-5.5\"\n[model_providers.customer]\nbase_url = "
      "\"https://q/v1\"\n"
      "experimental_bearer_token = \"sk-q\"\n");
  CodexProfilesData existing;
  existing.image_base_url_migrated = true;
  CodexProfile old;
  old.id = "old";
  old.name = "old";
  old.is_active = true;
  existing.profiles.push_back(old);
  // The active profile must be in the store before the import, so that the test can see it lose
  // its active mark to the new one.
  ASSERT_TRUE(save_codex_profiles(existing).ok());

  auto p = import_codex_current("");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->name, "导入的 Codex 配置");
  EXPECT_EQ(p->auth_mode, kAuthModeOfficialQuota);
  EXPECT_EQ(p->api_key, "sk-q");
  EXPECT_EQ(p->base_url, "https://q/v1");
  EXPECT_EQ(p->model, "gpt-5.5");
  EXPECT_EQ(p->provider_name, "");
  const auto stored = load_codex_profiles().profiles;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_FALSE(stored[0].is_active);
  EXPECT_TRUE(stored[1].is_active);
  // The name is no part of the comparison: the same configuration under another name is still a
  // duplicate. A new key in auth.json makes it a different one, and the import then goes through
  // with the blanks of the name kept.
  EXPECT_EQ(import_codex_current(" spaced ").error(), "该配置已存在");
  put("auth.json", R"({"OPENAI_API_KEY":"sk-other"})");
  auto named = import_codex_current(" spaced ");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->name, " spaced ");
  EXPECT_EQ(named->auth_mode, kAuthModeOfficialQuota) << "the bearer line still decides the mode";
}

}  // namespace
}  // namespace lumenhold::codex
