/*
 * Checks the backup of a configuration before a switch and its return afterwards.
 * take_config_snapshot gathers variables and whole file texts into a ConfigSnapshot, to_json and
 * config_snapshot_from_json carry it through JSON, and restore_config_snapshot writes it back and
 * sets the proxy's route from the store. The tests keep apart three states that are easily
 * confused: a value that is empty, one that was absent, and one the snapshot says nothing about.
 * Each runs in a temporary home of its own.
 */
#include "claude/snapshot.h"

#include <gtest/gtest.h>

#include <chrono>

#include "claude/profile_store.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/data_dir.h"
#include "foundation/settings.h"
#include "platform/user_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;
using testing::read_file;
using testing::write_file;

// The members are public because the case tables hold lambdas that reach them through a plain
// const SnapshotTest&. Protected members could not be reached that way from the test class derived
// from this one.
class SnapshotTest : public ::testing::Test {
 public:
  void SetUp() override { foundation::reset_data_dir_for_tests(); }
  fs::path vscode() const { return home_.roaming() / "Code/User/settings.json"; }
  fs::path cursor() const { return home_.roaming() / "Cursor/User/settings.json"; }
  fs::path claude() const { return home_.home() / ".claude/settings.json"; }
  fs::path onboarding() const { return home_.home() / ".claude.json"; }
  testing::TempHome home_;
  claude_proxy::ProxyServer proxy_;  // never started: the restore routes it
};

TEST_F(SnapshotTest, TakesWholeTextsAndVariables) {
  write_file(vscode(), "\xEF\xBB\xBF{ // kept as is\n}");
  // A Cursor folder without a settings file: the editor counts as installed, so its id goes into
  // missingEditorIds instead of editorContents.
  fs::create_directories(home_.roaming() / "Cursor");
  write_file(claude(), "");
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_AUTH_TOKEN", "t").ok());
  // Set but empty, which the snapshot has to write as "" and not as null, the form for a variable
  // that does not exist.
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_DEFAULT_OPUS_MODEL", "").ok());

  auto s = take_config_snapshot();
  ASSERT_TRUE(s.ok()) << s.error();
  // The byte-order mark appears as its three raw bytes. The \n inside the raw string is a
  // backslash and an n, the JSON escape of the line break in the file.
  EXPECT_EQ(
      foundation::to_compact_json(to_json(*s)),
      R"({"envAuthToken":"t","envAuthKey":null,"envApiKey":null,"envBaseUrl":null,"envSonnetModel":null,)"
      R"("envOpusModel":"","envHaikuModel":null,"editorContents":{"vscode":")"
      "\xEF\xBB\xBF"
      R"({ // kept as is\n}"},)"
      R"("missingEditorIds":["cursor"],"claudeContent":"","onboardingFile":{"content":null}})");
}

TEST_F(SnapshotTest, UnreadableFilesStopTheSnapshot) {
  struct Case {
    const char* what;
    std::function<void(const SnapshotTest&)> place;
    std::string error;
  } cases[] = {
      {"editor not UTF-8",
       [](const SnapshotTest& t) { write_file(t.vscode(), "{\"a\":\"\xFF\"}"); },
       "备份编辑器配置 " + vscode().string() + " 失败: stream did not contain valid UTF-8"},
      {"claude settings is a folder",
       [](const SnapshotTest& t) { fs::create_directories(t.claude()); }, "备份 Claude 配置失败: "},
      {"onboarding is a folder",
       [](const SnapshotTest& t) { fs::create_directories(t.onboarding()); },
       "备份 Claude 引导配置失败: "},
  };
  for (const auto& c : cases) {
    // Clears what the case before has placed, so that the error can come only from the file this
    // case breaks.
    fs::remove_all(home_.roaming());
    fs::remove_all(home_.home() / ".claude");
    fs::remove_all(onboarding());
    c.place(*this);
    auto s = take_config_snapshot();
    ASSERT_FALSE(s.ok()) << c.what;
    // Compares just the beginning, as the two folder cases go on with text that the table leaves
    // open.
    EXPECT_EQ(s.error().substr(0, c.error.size()), c.error) << c.what << ": " << s.error();
  }
}

// A snapshot may be an object or an array of values by position. Onboarding has two empty forms:
// left out or null gives nullopt, while {} gives a snapshot whose content is missing. The array
// may end after ten values, which leaves onboarding out, but the list of refused forms shows that
// nine are too few.
TEST_F(SnapshotTest, JsonFormsAccepted) {
  struct Case {
    const char* what;
    const char* json;
    std::optional<std::string> auth_token;
    std::vector<std::string> missing;
    std::optional<OnboardingSnapshot> onboarding;
  } cases[] = {
      {"minimal object", R"({"editorContents":{}})", std::nullopt, {}, std::nullopt},
      {"keys in any order, unknown keys",
       R"({"x":1,"onboardingFile":{},"editorContents":{},"envAuthToken":""})",
       "",
       {},
       OnboardingSnapshot{}},
      {"onboarding as one-element array",
       R"({"editorContents":{},"onboardingFile":["c"]})",
       std::nullopt,
       {},
       OnboardingSnapshot{"c"}},
      {"array of eleven",
       R"(["t",null,null,null,null,null,null,{},["cursor"],null,{"content":"c"}])",
       "t",
       {"cursor"},
       OnboardingSnapshot{"c"}},
      {"array of ten",
       R"([null,null,null,null,null,null,null,{},[],null])",
       std::nullopt,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = config_snapshot_from_json(OrderedJson::parse(c.json));
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    EXPECT_EQ(s->env_auth_token, c.auth_token) << c.what;
    EXPECT_EQ(s->missing_editor_ids, c.missing) << c.what;
    EXPECT_EQ(s->onboarding_file, c.onboarding) << c.what;
  }
  // What snapshot_config writes reads back the same.
  ConfigSnapshot full;
  full.env_base_url = "u";
  full.editor_contents = {{"vscode", "{}"}};
  full.claude_content = "x";
  full.onboarding_file = OnboardingSnapshot{"o"};
  // Compares whole structures, so a field lost on either way through JSON fails here.
  auto back = config_snapshot_from_json(to_json(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);
}

TEST_F(SnapshotTest, JsonFormsRefused) {
  const char* cases[] = {
      R"({})",                                             // editorContents is required
      R"({"editorContents":{"vscode":1}})",                // texts only
      R"({"editorContents":{},"missingEditorIds":null})",  // null is not a list
      R"({"editorContents":{},"envApiKey":5})",
      R"({"editorContents":{},"onboardingFile":"x"})",
      R"({"editorContents":{},"onboardingFile":["a","b"]})",
      R"([null,null,null,null,null,null,null,{},[]])",  // nine values
      R"("snapshot")",
  };
  for (const char* c : cases)
    EXPECT_FALSE(config_snapshot_from_json(OrderedJson::parse(c)).ok()) << c;
}

TEST_F(SnapshotTest, RestorePutsBackAndDeletes) {
  ConfigSnapshot s;
  s.env_auth_token = "";  // an existing empty variable
  // cursor is listed both here and among the missing ones, so its file is written and then
  // removed; the missing list must be applied last. emacs and zed do not upset the restore.
  s.editor_contents = {
      {"vscode", "restored"}, {"emacs", "ignored"}, {"cursor", "written then deleted"}};
  s.missing_editor_ids = {"cursor", "zed"};
  s.claude_content = "claude text";  // its folder is gone and comes back
  // Present but without content means that the file did not exist at the time, so the restore
  // deletes it. That differs from the reset() further down, which means that nothing is known
  // about it.
  s.onboarding_file = OnboardingSnapshot{std::nullopt};
  // The snapshot holds no value for this variable, so the restore has to remove it.
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_API_KEY", "created by the switch").ok());
  write_file(vscode(), "switched");
  write_file(onboarding(), "created by the switch");

  ASSERT_TRUE(restore_config_snapshot(s, proxy_).ok());
  EXPECT_EQ(platform::read_user_env_var("ANTHROPIC_AUTH_TOKEN"), "");
  EXPECT_EQ(platform::read_user_env_var("ANTHROPIC_API_KEY"), std::nullopt);
  EXPECT_EQ(read_file(vscode()), "restored");
  EXPECT_FALSE(fs::exists(cursor()));
  EXPECT_EQ(read_file(claude()), "claude text");
  EXPECT_FALSE(fs::exists(onboarding()));

  // Without onboardingFile, .claude.json is left alone.
  write_file(onboarding(), "untouched");
  s.onboarding_file.reset();
  ASSERT_TRUE(restore_config_snapshot(s, proxy_).ok());
  EXPECT_EQ(read_file(onboarding()), "untouched");
}

TEST_F(SnapshotTest, RestoreCollectsEveryFailureAndStillSetsTheProxy) {
  // A regular file stands where the editor's folder would have to be, so writing settings.json
  // below it must fail, whatever rights the test runs with.
  write_file(home_.home() / "blocker", "a file where a folder should be");
  auto settings = foundation::default_app_settings();
  settings.editor_paths["vscode"] = (home_.home() / "blocker/settings.json").string();
  write_file(home_.data_dir() / "settings.json", foundation::to_compact_json(to_json(settings)));
  Profile routed;
  routed.id = "r";
  routed.name = "R";
  routed.api_key = "k";
  routed.base_url = "https://up";
  routed.proxy_takeover = true;
  routed.is_active = true;
  routed.created_at = "1";
  ASSERT_TRUE(save_claude_profiles(ProfilesData{{routed}}).ok());
  // Clears the route by hand, so that the upstream found at the end can come only from the
  // restore.
  proxy_.upstreams().set_upstream_with_mode(std::nullopt, claude_proxy::UpstreamMode::kAnthropic);

  ConfigSnapshot s;
  // The length is given because the text holds a NUL: 3 + 1 + 5 = 9 characters. Without it the
  // string would end at "bad" and be a valid value.
  s.env_base_url = std::string("bad\0value", 9);
  s.editor_contents = {{"vscode", "x"}};
  s.claude_content = "still written";
  auto r = restore_config_snapshot(s, proxy_);
  ASSERT_FALSE(r.ok());
  // Failures are joined by "; " in the order of the work. The part before the first separator is
  // the variable's, and the editor's comes after it.
  EXPECT_EQ(r.error().substr(0, r.error().find("; ")),
            "ANTHROPIC_BASE_URL: 环境变量值不能包含空字符");
  EXPECT_NE(r.error().find("; "), std::string::npos)
      << "the editor's failure follows: " << r.error();
  EXPECT_EQ(read_file(claude()), "still written");
  auto upstream = proxy_.upstreams().current_upstream();
  ASSERT_TRUE(upstream.has_value());
  EXPECT_EQ(upstream->base_url, "https://up");
}

}  // namespace
}  // namespace lumenhold::claude
