/*
 * Runs switch_grok_profile from a stored profile through to its effects: the text of config.toml,
 * the XAI_ and GROK_ user variables, the active mark, the runtime backup folder and the log line.
 * The success cases compare the written bytes exactly, including what is kept of the user's own
 * tables. The failure cases check that the file, the variables and the store stay as they were,
 * whether the switch is refused early or fails at the store save.
 */
#include <gtest/gtest.h>

#include "foundation/log.h"
#include "grok/profile_commands.h"
#include "unit/grok/grok_test_support.h"

namespace lumenhold::grok {
namespace {

namespace fs = std::filesystem;
using testing_support::GrokTest;
using testing_support::toml_error;

class GrokSwitch : public GrokTest {
 protected:
  // An unset variable gives no value, which differs from one set to an empty string; the
  // EXPECT_FALSE checks on var rely on that.
  std::optional<std::string> var(const char* name) { return platform::read_user_env_var(name); }
};

TEST_F(GrokSwitch, EmptyHomeGetsTheEightLineFileAndTheVariables) {
  ASSERT_TRUE(platform::set_user_env_var("XAI_MODEL", "old").ok());
  // Without a model the file gets "grok-4", while XAI_MODEL is removed instead of being set to
  // that fallback.
  const GrokProfile p = add("A", "K", "https://b/v1", std::nullopt, "messages");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  EXPECT_EQ(get_config(),
            "[models]\ndefault = \"lumenhold\"\n[model.lumenhold]\nmodel = \"grok-4\"\n"
            "base_url = \"https://b/v1\"\nname = \"A\"\napi_key = \"K\"\n"
            "api_backend = \"messages\"\n");
  EXPECT_EQ(lumenhold::testing::file_mode(config()), 0600u) << "it holds the key";
  EXPECT_EQ(var("XAI_API_KEY"), "K");
  EXPECT_EQ(var("GROK_API_KEY"), "K");
  EXPECT_EQ(var("XAI_BASE_URL"), "https://b/v1");
  EXPECT_EQ(var("GROK_BASE_URL"), "https://b/v1");
  EXPECT_FALSE(var("XAI_MODEL")) << "no model removes the variable";
  EXPECT_TRUE(load_grok_profiles().profiles.at(0).is_active);
  // There was no earlier config.toml to copy. The folder is made all the same, and the lack of a
  // file does not stop the switch.
  EXPECT_TRUE(fs::exists(home_.data_dir() / "backups" / "grok-runtime"));
}

TEST_F(GrokSwitch, BothBaseUrlVariablesGetWhatConfigTomlGets) {
  // A stored base URL the update left untidy: " https://h/v1/ " cannot come
  // from add, so write the store directly.
  lumenhold::testing::write_file(
      store_file(),
      R"({"profiles":[{"id":"u","name":"U","apiKey":"k","baseUrl":" https://h/v1/ ","model":" m ","isActive":false,"createdAt":"1"},)"
      R"({"id":"e","name":"E","apiKey":"k","baseUrl":"","isActive":false,"createdAt":"1"}]})");
  struct Case {
    const char* id;
    const char* url;
  } cases[] = {{"u", "https://h/v1"}, {"e", "https://api.x.ai/v1"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(switch_grok_profile(c.id).ok());
    EXPECT_NE(get_config().find(std::string("base_url = \"") + c.url + "\"\n"), std::string::npos);
    EXPECT_EQ(var("XAI_BASE_URL"), c.url) << c.id;
    EXPECT_EQ(var("GROK_BASE_URL"), c.url) << c.id;
  }
  // The last loop pass switched to "e", which has no model, so this switch has to set XAI_MODEL
  // again; " m " arrives trimmed.
  ASSERT_TRUE(switch_grok_profile("u").ok());
  EXPECT_EQ(var("XAI_MODEL"), "m");
}

TEST_F(GrokSwitch, FixtureKeepsTheUsersTablesAndASecondSwitchWritesTheSameBytes) {
  // The old managed table stands before the user's. The switch drops it and appends a new one at
  // the end, and [model.mine] keeps its own key. The second switch finds the managed table last
  // and must not move it or add blank lines.
  put_config(
      "[models]\ndefault = \"mine\"\n\n[model.lumenhold]\nmodel = \"old\"\n\n"
      "[model.mine]\nmodel = \"grok-3\"\napi_key = \"own\"\n");
  const GrokProfile p = add("A", "K", "https://b/v1", "grok-4-fast");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  const std::string first = get_config();
  EXPECT_EQ(first,
            "[models]\ndefault = \"lumenhold\"\n\n[model.mine]\nmodel = \"grok-3\"\n"
            "api_key = \"own\"\n[model.lumenhold]\nmodel = \"grok-4-fast\"\n"
            "base_url = \"https://b/v1\"\nname = \"A\"\napi_key = \"K\"\n"
            "api_backend = \"chat_completions\"\n");
  EXPECT_EQ(toml_error(first), "");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  EXPECT_EQ(get_config(), first);
}

// A config.toml that begins with a byte-order mark is switched like any
// other and keeps the mark.
TEST_F(GrokSwitch, AConfigWithAByteOrderMarkIsSwitchedAndKeepsIt) {
  put_config("\xEF\xBB\xBF[models]\ndefault = \"mine\"\n");
  const GrokProfile p = add("A", "K", "https://b/v1");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  const std::string written = get_config();
  EXPECT_EQ(written,
            "\xEF\xBB\xBF[models]\ndefault = \"lumenhold\"\n[model.lumenhold]\nmodel = \"grok-4\"\n"
            "base_url = \"https://b/v1\"\nname = \"A\"\napi_key = \"K\"\n"
            "api_backend = \"chat_completions\"\n");
  // The mark is three bytes long; skipping it hands the check the TOML text alone.
  EXPECT_EQ(toml_error(written.substr(3)), "");
  EXPECT_EQ(var("XAI_API_KEY"), "K");
}

// Refusals: nothing written, no backup, store, file and variables unchanged.
TEST_F(GrokSwitch, RefusalsTouchNothing) {
  const std::string foreign = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  lumenhold::testing::write_file(
      store_file(),
      R"({"profiles":[{"id":"f","name":"F","apiKey":")" + foreign +
          R"(","baseUrl":"u","isActive":false,"createdAt":"1"},)"
          R"({"id":"ok","name":"OK","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}]})");
  ASSERT_TRUE(platform::set_user_env_var("XAI_API_KEY", "before").ok());
  // The last case shows how the column is counted: "[models" fills columns 1 to 7, so the missing
  // bracket is reported at column 8.
  struct Case {
    const char* what;
    std::optional<std::string> config;  // nullopt: no file
    const char* id;
    std::string error;
  } cases[] = {
      {"unknown id", std::nullopt, "nope", "配置未找到"},
      {"key of another machine", std::nullopt, "f",
       "Grok 配置「F」的 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换"},
      {"config.toml not UTF-8", std::string("[models]\nname = \"\xff\xfe\"\n"), "ok",
       "读取 ~/.grok/config.toml 失败: stream did not contain valid UTF-8"},
      {"config.toml not TOML", std::string("[models\nname = \"x\"\n"), "ok",
       "解析配置 ~/.grok/config.toml 失败，未切换: invalid TOML at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a Grok folder and without backups, so whatever is found afterwards
    // was made by the refused switch.
    fs::remove_all(grok());
    fs::remove_all(home_.data_dir() / "backups");
    if (c.config) put_config(*c.config);
    const std::string store = lumenhold::testing::read_file(store_file());
    auto s = switch_grok_profile(c.id);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(lumenhold::testing::read_file(store_file()), store);
    EXPECT_EQ(var("XAI_API_KEY"), "before");
    if (c.config) {
      EXPECT_EQ(get_config(), *c.config);
    } else {
      EXPECT_FALSE(fs::exists(grok()));
      EXPECT_FALSE(fs::exists(home_.data_dir() / "backups")) << "no backup before the checks";
    }
  }
}

TEST_F(GrokSwitch, ASecondSwitchWhileOneRunsIsTurnedAway) {
  const GrokProfile p = add("A", "K");
  // The lock is held until the test ends, so the switch has to give up at once with an error; one
  // that waited would hang here.
  std::lock_guard running(grok_switch_lock());
  EXPECT_EQ(switch_grok_profile(p.id).error(), "正在切换 Grok 配置，请稍后重试");
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(GrokSwitch, AFailedStoreSaveRollsTheFileAndVariablesBack) {
  put_config("[models]\ndefault = \"mine\"\n");
  const GrokProfile p = add("A", "K");
  // The failure is armed after add, since add needs a working store itself. The switch hands the
  // injected text on unchanged as its own error.
  grok_store().inject_write_failure_for_tests("写入临时文件失败: injected");
  auto s = switch_grok_profile(p.id);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "写入临时文件失败: injected");
  EXPECT_EQ(get_config(), "[models]\ndefault = \"mine\"\n");
  // The variables did not exist before the switch, so rolling back means that they are unset
  // again, not left empty.
  EXPECT_FALSE(var("XAI_API_KEY"));
  EXPECT_FALSE(var("GROK_BASE_URL"));
}

TEST_F(GrokSwitch, TheLogLineNamesNoKey) {
  // Logging state is shared by the whole process, so it is reset before the test and again after
  // it, with the echo turned back on for later tests.
  foundation::reset_logging_for_tests();
  foundation::set_log_echo_for_tests(false);
  foundation::init_logging();
  const GrokProfile p = add("A", "xai-ZQ9W-key-123", "https://b/v1", "m", "responses");
  ASSERT_TRUE(switch_grok_profile(p.id).ok());
  const std::string log = lumenhold::testing::read_file(foundation::log_path());
  EXPECT_NE(log.find("[INFO] [grok] 已写入 ~/.grok/config.toml model=m base_url=https://b/v1 "
                     "api_backend=responses"),
            std::string::npos);
  // A piece from the middle of the key is searched for, so a partly masked key that still shows it
  // would fail as well.
  EXPECT_EQ(log.find("ZQ9W"), std::string::npos);
  foundation::set_log_echo_for_tests(true);
  foundation::reset_logging_for_tests();
}

}  // namespace
}  // namespace lumenhold::grok
