/*
 * Exercises a whole profile switch against a temporary machine: variables, two editors, Claude
 * Code's settings, its onboarding file and the store. apply_claude_profile reports its steps
 * through an event sink, and the fixture's sink both records them and calls a hook, by which a
 * test can cancel, edit files or start another switch at a chosen step. Machine values taken
 * before and after show whether a failed or cancelled switch has put everything back. A result
 * that is not ok means a hard failure; one that is ok with success false means a cancel or a
 * failed write that was rolled back.
 */
#include "claude/switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "claude/profile_commands.h"
#include "claude/proxy_routing.h"
#include "claude/tool.h"
#include "claude_proxy/upstream_state.h"
#include "foundation/data_dir.h"
#include "foundation/events.h"
#include "platform/user_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The variables that machine() compares. One that is absent from this list would not be noticed if
// a rollback left it changed.
constexpr const char* kVariables[] = {"ANTHROPIC_AUTH_TOKEN",
                                      "ANTHROPIC_AUTH_KEY",
                                      "ANTHROPIC_API_KEY",
                                      "ANTHROPIC_BASE_URL",
                                      "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                      "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                      "ANTHROPIC_DEFAULT_HAIKU_MODEL"};

// Holds what a strict reader would stumble over, a comment and trailing commas, besides two items
// with the same name and one with no name. A switch must drop all the managed items and keep OTHER
// and the nameless one.
const char* kVscodeText =
    "{\n  // mine\n  \"editor.fontSize\": 13,\n  \"claudeCode.environmentVariables\": [\n"
    "    {\"name\": \"OTHER\", \"value\": \"o\"},\n"
    "    {\"name\": \"ANTHROPIC_AUTH_TOKEN\", \"value\": \"old\"},\n"
    "    {\"name\": \"ANTHROPIC_AUTH_KEY\", \"value\": \"k\"},\n"
    "    {\"name\": \"ANTHROPIC_AUTH_TOKEN\", \"value\": \"old2\"},\n"
    "    {\"value\": \"nameless\"}\n  ],\n}\n";
// Mixes a managed variable with KEEP, which is not ours, so the tests see that one goes and the
// other stays.
const char* kClaudeText =
    R"({"permissions": {"allow": []}, "env": {"ANTHROPIC_API_KEY": "old", "KEEP": "x"}, "model": "old"})";
const char* kOnboardingText = "{\"projects\": {}}\n";

// Everything a switch may touch: file texts (nullopt = no file) and variables.
struct Machine {
  std::map<std::string, std::optional<std::string>> files;
  std::map<std::string, std::optional<std::string>> env;
  // Compares both maps in full, so a file that appears or disappears counts as a difference just
  // as a changed text does.
  bool operator==(const Machine&) const = default;
};

// Starts the proxy as the program does unless a test gives the answer.
class TestProxy : public claude_proxy::ProxyServer {
 public:
  // With an answer set no port is bound, so a test can play a busy port or a successful start.
  // Left empty, the real start runs.
  Status start() override { return answer ? answer() : ProxyServer::start(); }
  std::function<Status()> answer;
};

class SwitchTest : public ::testing::Test {
 public:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    // Runs for each test, so that the installed tool belongs to this test's proxy and not to an
    // earlier one's.
    profiles::install_tool(claude_tool(proxy_));
  }

  fs::path vscode() const { return home_.roaming() / "Code/User/settings.json"; }
  fs::path cursor() const { return home_.roaming() / "Cursor/User/settings.json"; }
  fs::path claude() const { return home_.home() / ".claude/settings.json"; }
  fs::path onboarding() const { return home_.home() / ".claude.json"; }
  fs::path store() const { return home_.data_dir() / "profiles.json"; }

  // VS Code with a commented file, Cursor installed without one.
  void place_fixtures() {
    write_file(vscode(), kVscodeText);
    fs::create_directories(home_.roaming() / "Cursor");
    write_file(claude(), kClaudeText);
    write_file(onboarding(), kOnboardingText);
    ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_API_KEY", "old-key").ok());
    // Set but empty: a rollback has to bring back an empty variable, which differs from removing
    // it.
    ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_DEFAULT_OPUS_MODEL", "").ok());
    ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_BASE_URL", "https://old").ok());
  }

  // The key follows from the id, so profile("b", ...) has "sk-b", the value looked for in the
  // written files. Format and takeover are left alone, which makes it a direct profile.
  static Profile profile(std::string id, std::string name) {
    Profile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.api_key = "sk-" + p.id;
    p.base_url = "https://api.example.com";
    p.created_at = "1";
    return p;
  }
  // Returns void because a fatal gtest assertion may stand only in a function that does.
  void store_profiles(std::vector<Profile> profiles) {
    ASSERT_TRUE(save_claude_profiles(ProfilesData{std::move(profiles)}).ok());
  }

  // A file that is not there is nullopt and an empty one is "", so the comparison tells them
  // apart.
  Machine machine() const {
    Machine m;
    for (const auto& p : {vscode(), cursor(), claude(), onboarding(), store()})
      m.files[p.string()] = fs::exists(p) ? std::optional(read_file(p)) : std::nullopt;
    for (const char* v : kVariables) m.env[v] = platform::read_user_env_var(v);
    return m;
  }

  // machine() with `damaged` told apart by what stands there, not read.
  Machine machine_without_reading(const fs::path& damaged) const {
    Machine m;
    for (const auto& p : {vscode(), cursor(), claude(), onboarding(), store()}) {
      if (p == damaged)
        m.files[p.string()] = std::to_string(static_cast<int>(fs::symlink_status(p).type()));
      else
        m.files[p.string()] = fs::exists(p) ? std::optional(read_file(p)) : std::nullopt;
    }
    for (const char* v : kVariables) m.env[v] = platform::read_user_env_var(v);
    return m;
  }

  // Hands out a copy taken under the lock, since a switch on another thread may add to the list
  // meanwhile.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Replaces the hook of the moment; nullptr takes it away, so that later switches run without
  // interference.
  void on_progress(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_event_ = std::move(hook);
  }

  testing::TempHome home_;
  foundation::AppState state_;
  TestProxy proxy_;
  // Declared after proxy_ and therefore destroyed before it, so the follower never outlives the
  // server it refers to.
  StoreFollower follower_{proxy_};  // the store's saves reach proxy_, as the shell's do
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::function<void(const std::string&)> on_event_;
  // The sink the switches are handed: into events().
  const foundation::EventSink sink_ = [this](std::string_view event, std::string payload) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + payload);
      // The hook is copied under the lock and called after it is released. Hooks call events(),
      // which takes the same mutex, and a call from inside the lock would block for good.
      hook = on_event_;
    }
    if (hook && event == "switch-progress") hook(payload);
  };
};

// Builds the recorded form of one step: event name, a space, then the payload. The total is 6
// throughout, so progress(6, "done") is the end.
std::string progress(int step, const char* label) {
  return "switch-progress {\"step\":" + std::to_string(step) + ",\"total\":6,\"label\":\"" + label +
         "\"}";
}

TEST_F(SwitchTest, DirectSwitchWritesEveryTargetExactly) {
  place_fixtures();
  Profile target = profile("b", "Beta");
  // The spaces around this model and the Sonnet one must be gone in every file and variable below.
  // The Opus model stays empty, which means that its variable is to be removed.
  target.model_id = " claude-x ";
  target.sonnet_model = " s1 ";
  target.haiku_model = "h1";
  Profile other = profile("a", "Alpha");
  other.is_active = true;
  store_profiles({other, target});
  // The store's text before the switch, needed at the end to recognise the backup by its content.
  const std::string store_before = read_file(store());

  auto r = apply_claude_profile(state_, "b", proxy_, sink_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      foundation::to_compact_json(to_json(*r)),
      R"({"success":true,"results":{"envVars":true,"editors":{"cursor":true,"vscode":true},"claude":true},)"
      R"("errors":[],"profileName":"Beta","cancelled":false,"rolledBack":false})");

  // The file is written anew with its keys sorted, so the comment and the old layout are gone.
  // Both old tokens and the AUTH_KEY item are dropped, foreign items keep their order, and the new
  // values follow them. No Opus item appears.
  EXPECT_EQ(
      read_file(vscode()),
      "{\n  \"claudeCode.environmentVariables\": [\n"
      "    {\n      \"name\": \"OTHER\",\n      \"value\": \"o\"\n    },\n"
      "    {\n      \"value\": \"nameless\"\n    },\n"
      "    {\n      \"name\": \"ANTHROPIC_AUTH_TOKEN\",\n      \"value\": \"sk-b\"\n    },\n"
      "    {\n      \"name\": \"ANTHROPIC_BASE_URL\",\n      \"value\": "
      "\"https://api.example.com\"\n    },\n"
      "    {\n      \"name\": \"ANTHROPIC_DEFAULT_SONNET_MODEL\",\n      \"value\": \"s1\"\n    "
      "},\n"
      "    {\n      \"name\": \"ANTHROPIC_DEFAULT_HAIKU_MODEL\",\n      \"value\": \"h1\"\n    }\n"
      "  ],\n  \"claudeCode.selectedModel\": \"claude-x\",\n  \"editor.fontSize\": 13\n}");
  // Cursor had no file, so this one consists only of what a switch writes.
  EXPECT_EQ(
      read_file(cursor()),
      "{\n  \"claudeCode.environmentVariables\": [\n"
      "    {\n      \"name\": \"ANTHROPIC_AUTH_TOKEN\",\n      \"value\": \"sk-b\"\n    },\n"
      "    {\n      \"name\": \"ANTHROPIC_BASE_URL\",\n      \"value\": "
      "\"https://api.example.com\"\n    },\n"
      "    {\n      \"name\": \"ANTHROPIC_DEFAULT_SONNET_MODEL\",\n      \"value\": \"s1\"\n    "
      "},\n"
      "    {\n      \"name\": \"ANTHROPIC_DEFAULT_HAIKU_MODEL\",\n      \"value\": \"h1\"\n    }\n"
      "  ],\n  \"claudeCode.selectedModel\": \"claude-x\"\n}");
  EXPECT_EQ(testing::file_mode(cursor()), 0600u) << "a new file holding the key is private";
  EXPECT_EQ(read_file(claude()),
            "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-b\",\n"
            "    \"ANTHROPIC_BASE_URL\": \"https://api.example.com\",\n"
            "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"h1\",\n    "
            "\"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"s1\",\n"
            "    \"KEEP\": \"x\"\n  },\n  \"model\": \"claude-x\",\n  \"permissions\": {\n    "
            "\"allow\": []\n  }\n}");
  EXPECT_EQ(read_file(onboarding()),
            "{\n  \"hasCompletedOnboarding\": true,\n  \"projects\": {}\n}");

  const Machine m = machine();
  EXPECT_EQ(m.env.at("ANTHROPIC_AUTH_TOKEN"), "sk-b");
  EXPECT_EQ(m.env.at("ANTHROPIC_BASE_URL"), "https://api.example.com");
  EXPECT_EQ(m.env.at("ANTHROPIC_AUTH_KEY"), std::nullopt);
  // Of the three names that can hold a key only ANTHROPIC_AUTH_TOKEN is used. The other two are
  // removed, or an old key would remain beside the new one.
  EXPECT_EQ(m.env.at("ANTHROPIC_API_KEY"), std::nullopt);
  EXPECT_EQ(m.env.at("ANTHROPIC_DEFAULT_SONNET_MODEL"), "s1");
  EXPECT_EQ(m.env.at("ANTHROPIC_DEFAULT_OPUS_MODEL"), std::nullopt);
  EXPECT_EQ(m.env.at("ANTHROPIC_DEFAULT_HAIKU_MODEL"), "h1");

  const auto stored = load_claude_profiles().profiles;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_FALSE(stored[0].is_active);
  EXPECT_TRUE(stored[1].is_active);
  EXPECT_EQ(events(), (std::vector<std::string>{progress(1, "prepare"), progress(2, "system"),
                                                progress(3, "editors"), progress(4, "claude"),
                                                progress(5, "finalize"), progress(6, "done")}));
  // A dated backup of the store as it was.
  bool backed_up = false;
  // One file with the right prefix and content is enough, so other files in the folder do no harm.
  for (const auto& e : fs::directory_iterator(home_.data_dir() / "backups"))
    backed_up = backed_up || (e.path().filename().string().rfind("profiles-", 0) == 0 &&
                              read_file(e.path()) == store_before);
  EXPECT_TRUE(backed_up);
}

TEST_F(SwitchTest, ProgressGoesOnlyToTheSinkTheSwitchIsHanded) {
  place_fixtures();
  store_profiles({profile("a", "A"), profile("b", "B")});
  std::vector<std::string> first;
  std::vector<std::string> second;
  // Each sink fills the list it was made for, so an event that went to the wrong one would show up
  // in the other list.
  auto into = [](std::vector<std::string>& list) -> foundation::EventSink {
    return [&list](std::string_view event, std::string payload) {
      list.push_back(std::string(event) + " " + payload);
    };
  };
  const std::vector<std::string> all_steps = {progress(1, "prepare"),  progress(2, "system"),
                                              progress(3, "editors"),  progress(4, "claude"),
                                              progress(5, "finalize"), progress(6, "done")};

  auto r = apply_claude_profile(state_, "a", proxy_, into(first));
  ASSERT_TRUE(r.ok() && r->success) << (r.ok() ? "" : r.error());
  // The tray's road: the descriptor's switch passes on the sink it is given.
  const profiles::ToolDescriptor tool = claude_tool(proxy_);
  ASSERT_TRUE(tool.switch_to(state_, "b", into(second)).ok());
  EXPECT_EQ(first, all_steps);
  EXPECT_EQ(second, all_steps);

  // Handed no sink, a switch tells no one.
  r = apply_claude_profile(state_, "a", proxy_);
  ASSERT_TRUE(r.ok() && r->success) << (r.ok() ? "" : r.error());
  ASSERT_TRUE(tool.switch_to(state_, "b", {}).ok());
  EXPECT_EQ(first, all_steps);
  EXPECT_EQ(second, all_steps);
  EXPECT_TRUE(events().empty());
  // Shows that the switches without a sink did their work and were not simply skipped.
  EXPECT_TRUE(load_claude_profiles().profiles[1].is_active);
}

TEST_F(SwitchTest, EmptyModelsRemoveWhatTheyManage) {
  // An env of the wrong type is replaced by an object. The model is removed because the profile
  // has none, and so is the Haiku variable set below.
  write_file(claude(), R"({"env":["not an object"],"model":"m"})");
  write_file(onboarding(), "{\"hasCompletedOnboarding\":true}");
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_DEFAULT_HAIKU_MODEL", "h").ok());
  store_profiles({profile("a", "A")});
  auto r = apply_claude_profile(state_, "a", proxy_, sink_);
  ASSERT_TRUE(r.ok() && r->success) << (r.ok() ? "" : r.error());
  EXPECT_EQ(read_file(claude()),
            "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-a\",\n"
            "    \"ANTHROPIC_BASE_URL\": \"https://api.example.com\"\n  }\n}");
  // The compact text is the proof: a rewrite would have spread it over several lines.
  EXPECT_EQ(read_file(onboarding()), "{\"hasCompletedOnboarding\":true}")
      << "already true: not rewritten";
  EXPECT_EQ(platform::read_user_env_var("ANTHROPIC_DEFAULT_HAIKU_MODEL"), std::nullopt);
  EXPECT_TRUE(r->results.editors.empty()) << "no editor detected";
}

// The step whose event brings the cancel still finishes, and the request is seen before the next
// one. A cancel at "system" therefore reports the variables as written but no editors, and one at
// "editors" reports both editors. The results tell how far the switch came, although all of it has
// been undone.
TEST_F(SwitchTest, CancelBetweenStepsRestoresEverything) {
  struct Case {
    const char* cancel_at;  // the progress label whose event requests the cancel
    bool env_vars;
    std::size_t editors;
  } cases[] = {
      {"prepare", false, 0},
      {"system", true, 0},
      {"editors", true, 2},
      {"claude", true, 2},
  };
  place_fixtures();
  store_profiles({profile("a", "A"), profile("b", "B")});
  for (const auto& c : cases) {
    // Taken anew for each case; the comparison at the end of the round then also guards the
    // starting point of the next one.
    const Machine before = machine();
    on_progress([&](const std::string& payload) {
      // The label is looked for with its quotes, so that it matches as a whole word of the JSON.
      if (payload.find(std::string("\"") + c.cancel_at + "\"") != std::string::npos)
        state_.cancel_requested.store(true);
    });
    auto r = apply_claude_profile(state_, "b", proxy_, sink_);
    ASSERT_TRUE(r.ok()) << c.cancel_at << ": " << r.error();
    EXPECT_FALSE(r->success) << c.cancel_at;
    EXPECT_TRUE(r->cancelled) << c.cancel_at;
    EXPECT_TRUE(r->rolled_back) << c.cancel_at;
    EXPECT_EQ(r->errors, std::vector<std::string>{"已取消"}) << c.cancel_at;
    EXPECT_EQ(r->results.env_vars, c.env_vars) << c.cancel_at;
    EXPECT_EQ(r->results.editors.size(), c.editors) << c.cancel_at;
    EXPECT_EQ(machine(), before) << c.cancel_at << ": every file and variable as it was";
    // The list grows over all the cases, so only its last entry says anything about this one.
    EXPECT_EQ(events().back().find("done"), std::string::npos)
        << c.cancel_at << ": no event after the cancel";
  }
}

// Claude Code and the editors write their files themselves: an edit made
// after the switch read a file and before it writes it stays.
TEST_F(SwitchTest, EditsOtherProgramsMakeDuringTheSwitchStay) {
  place_fixtures();
  store_profiles({profile("a", "Alpha")});
  on_progress([&](const std::string& payload) {
    // Step 2 comes before the editors and Claude's files are written, so all three edits fall
    // between the switch's first look and its writing.
    if (payload.find("\"system\"") == std::string::npos) return;
    write_file(claude(), R"({"env": {"KEEP": "x"}, "theme": "dark"})");
    write_file(onboarding(), R"({"projects": {"/p": {}}, "numStartups": 7})");
    write_file(vscode(), R"({"editor.fontSize": 15})");
  });
  auto r = apply_claude_profile(state_, "a", proxy_, sink_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << foundation::to_compact_json(to_json(*r));
  // Parsed and checked entry by entry. Both hands must be visible in the result: "theme" from the
  // other program and the token from the switch. Writing the text prepared at the start would lose
  // the first.
  const auto settings = foundation::Json::parse(read_file(claude()));
  EXPECT_EQ(settings.at("theme"), "dark");
  EXPECT_EQ(settings.at("env").at("KEEP"), "x");
  EXPECT_EQ(settings.at("env").at("ANTHROPIC_AUTH_TOKEN"), "sk-a");
  const auto state = foundation::Json::parse(read_file(onboarding()));
  // Likewise for the onboarding file: the switch adds its flag to the content of that moment and
  // leaves numStartups in place.
  EXPECT_EQ(state.at("numStartups"), 7);
  EXPECT_EQ(state.at("hasCompletedOnboarding"), true);
  const auto editor = foundation::Json::parse(read_file(vscode()));
  EXPECT_EQ(editor.at("editor.fontSize"), 15);
  EXPECT_TRUE(editor.contains("claudeCode.environmentVariables"));
}

TEST_F(SwitchTest, CancelAfterTheLastCheckpointOrBeforeTheStartIsNotSeen) {
  store_profiles({profile("a", "A")});
  state_.cancel_requested.store(true);  // requested while no switch ran: forgotten
  // No checkpoint follows the finalize event, so this request comes too late to stop the switch,
  // which has to end as a success and not half undone.
  on_progress([&](const std::string& payload) {
    if (payload.find("finalize") != std::string::npos) state_.cancel_requested.store(true);
  });
  auto r = apply_claude_profile(state_, "a", proxy_, sink_);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->cancelled);
  EXPECT_TRUE(state_.cancel_requested.load()) << "the flag stays set for the next switch to clear";
}

TEST_F(SwitchTest, WriteFailureInALateStepRollsBackByteForByte) {
  struct Case {
    const char* what;
    // Takes the fixture's path functions as they are; std::function calls a member function on the
    // object it is passed.
    std::function<fs::path(const SwitchTest&)> failing;
    std::vector<std::string> errors;
    bool claude_written;
    bool vscode_written;
  } cases[] = {
      {"claude settings",
       &SwitchTest::claude,
       {"Claude: 写入临时文件失败: File name too long (os error 36)"},
       false,
       true},
      {"onboarding",
       &SwitchTest::onboarding,
       {"Claude onboarding: 写入 ~/.claude.json 失败: 写入临时文件失败: File name too long (os "
        "error 36)"},
       true,
       true},
      {"vs code",
       &SwitchTest::vscode,
       {"VS Code: 写入临时文件失败: File name too long (os error 36)"},
       true,
       false},
  };
  place_fixtures();
  Profile a = profile("a", "A");
  a.is_active = true;
  store_profiles({a, profile("b", "B")});
  for (const auto& c : cases) {
    const fs::path failing = c.failing(*this);
    // From here until make_writable_again the target still reads as before but cannot be replaced:
    // the expected errors come from writing the temporary file. The lock is lifted before the
    // checks, so that the next case starts with a writable file.
    testing::make_unwritable(failing);
    const Machine before = machine();
    auto r = apply_claude_profile(state_, "b", proxy_, sink_);
    testing::make_writable_again(failing);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_FALSE(r->success) << c.what;
    EXPECT_FALSE(r->cancelled) << c.what;
    EXPECT_TRUE(r->rolled_back) << c.what;
    EXPECT_EQ(r->errors, c.errors) << c.what;
    EXPECT_EQ(r->results.claude, c.claude_written) << c.what;
    // A failed write does not end the work at once. When VS Code fails, Claude's settings are
    // still written, and when those fail both editors are done. The results show each part by
    // itself, and only then is everything put back.
    EXPECT_EQ(r->results.editors.at("vscode"), c.vscode_written) << c.what;
    EXPECT_TRUE(r->results.editors.at("cursor")) << c.what;
    EXPECT_EQ(machine(), before) << c.what << ": every file, variable and the store as they were";
    // A failed switch still reports its last step, unlike a cancelled one, after which no event
    // comes.
    EXPECT_EQ(events().back(), progress(6, "done")) << c.what;
  }
}

// A machine with no variables of ours: the failed switch that set them for a
// moment leaves neither the variables' file nor env.sh behind.
TEST_F(SwitchTest, AFailedSwitchLeavesNoEnvironmentFilesWhereThereWereNone) {
  write_file(claude(), kClaudeText);
  store_profiles({profile("a", "A")});
  // Nothing in this test creates these two files, so if either exists at the end the switch has
  // made it.
  const fs::path env_store = home_.roaming() / "environment.d/60-lumenhold.conf";
  const fs::path env_script = home_.roaming() / "lumenhold/env.sh";
  testing::make_unwritable(claude());
  auto r = apply_claude_profile(state_, "a", proxy_, sink_);
  testing::make_writable_again(claude());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->rolled_back);
  // symlink_status does not follow links, so even a dangling link left behind would count as
  // something that exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_store))) << "no variables' file";
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_script))) << "no env.sh of a header alone";
  EXPECT_EQ(read_file(claude()), kClaudeText);
}

// Claude Code (or the user) changes files while a switch that will fail runs:
// the rollback puts back only what this switch wrote and still stands. The
// onboarding file changes before the switch comes to it, so it is not written;
// Claude's settings change after the switch wrote them.
TEST_F(SwitchTest, FailedSwitchKeepsWhatAnotherProgramChangedMeanwhile) {
  place_fixtures();
  Profile a = profile("a", "A");
  a.is_active = true;
  store_profiles({a, profile("b", "B")});
  const std::string others_settings = R"({"changed":"by another program"})";
  const std::string others_onboarding =
      "{\"projects\": {\"/new\": {}}, \"hasCompletedOnboarding\": true}\n";
  const fs::path vscode_path = vscode(), claude_path = claude(), onboarding_path = onboarding();
  // This write is the one that fails. It makes the switch roll back after the other two files have
  // been changed by someone else.
  testing::make_unwritable(vscode_path);
  on_progress([&](const std::string& payload) {
    // The editors event is step 3 and the onboarding file's turn comes in step 4, so the change is
    // there first. The finalize event is step 5, when Claude's settings have already been written.
    if (payload.find("\"editors\"") != std::string::npos)
      write_file(onboarding_path, others_onboarding);
    if (payload.find("\"finalize\"") != std::string::npos) write_file(claude_path, others_settings);
  });
  // The state before the switch with the two foreign texts put in: the variables, both editors and
  // the store must come back, these two files must not.
  Machine expected = machine();
  expected.files[claude_path.string()] = others_settings;
  expected.files[onboarding_path.string()] = others_onboarding;

  auto r = apply_claude_profile(state_, "b", proxy_, sink_);
  on_progress(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->rolled_back);
  EXPECT_TRUE(r->results.claude);
  // Only Claude's settings are named as kept. The onboarding file already held the flag when its
  // turn came, so the switch had not written it and had nothing to take back.
  EXPECT_EQ(r->errors, (std::vector<std::string>{
                           "VS Code: 写入临时文件失败: File name too long (os error 36)",
                           claude_path.string() + " 在切换期间被其他程序改动，已保留其当前内容"}));
  EXPECT_EQ(machine(), expected);
  // Lifted only after the comparison, because the expected state was also taken while the file
  // could not be written.
  testing::make_writable_again(vscode_path);
}

// A damaged target fails the switch before anything is written.
TEST_F(SwitchTest, DamagedTargetsFailTheSwitchAndNothingIsWritten) {
  place_fixtures();
  Profile a = profile("a", "A");
  a.is_active = true;
  store_profiles({a, profile("b", "B")});
  // The bytes are captured by value, since the function is called long after the parameter has
  // gone.
  auto text = [](std::string bytes) {
    return [bytes](const fs::path& p) { write_file(p, bytes); };
  };
  auto folder = [](const fs::path& p) { fs::create_directories(p / "inner"); };
  // The link's target does not exist. The switch has to refuse it and not treat the file as simply
  // absent.
  auto dangling = [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); };
  // Pairs a target with one kind of damage. The start of the error shows where it was noticed: a
  // file that cannot be read fails in the backup, one that can be read but not parsed fails in the
  // parsing.
  struct Case {
    fs::path (SwitchTest::*file)() const;
    std::function<void(const fs::path&)> damage;
    const char* error_start;
  } cases[] = {
      {&SwitchTest::claude, text(R"({"env":{},})"), "解析配置 "},
      {&SwitchTest::claude, text("\xEF\xBB\xBF{}"), "解析配置 "},
      {&SwitchTest::claude, text("\xFF\xFE\x01"), "备份 Claude 配置失败: stream did not contain"},
      {&SwitchTest::claude, folder, "备份 Claude 配置失败: Is a directory"},
      {&SwitchTest::claude, dangling, "备份 Claude 配置失败: 符号链接 "},
      {&SwitchTest::onboarding, text(R"({"projects":{},})"), "解析配置 "},
      {&SwitchTest::onboarding, folder, "备份 Claude 引导配置失败: Is a directory"},
      {&SwitchTest::vscode, text("{\"a\": }"), "解析配置 "},
      {&SwitchTest::vscode, dangling, "备份编辑器配置 "},
  };
  for (const auto& c : cases) {
    const fs::path target = (this->*c.file)();
    // Kept so that the target can be put back after the case; each case then damages one file
    // among sound ones.
    const std::string original = read_file(target);
    fs::remove(target);
    c.damage(target);
    const Machine before = machine_without_reading(target);
    auto r = apply_claude_profile(state_, "b", proxy_, sink_);
    // A hard failure, not a result with success false.
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
    EXPECT_EQ(machine_without_reading(target), before) << r.error();
    // The damage may be a folder with content. For a link this removes the link itself, so the
    // original text is then written to a plain file.
    fs::remove_all(target);
    write_file(target, original);
  }
}

TEST_F(SwitchTest, SecondConcurrentSwitchFailsAtOnce) {
  store_profiles({profile("a", "A"), profile("b", "B")});
  std::optional<Result<SwitchResult>> second;
  std::size_t events_during_second = 0;
  on_progress([&](const std::string& payload) {
    if (payload.find("prepare") == std::string::npos || second) return;
    const std::size_t before = events().size();
    // A real second thread, joined inside the hook: the first switch stands at step 1 and holds
    // its lock all the while. A second switch that waited for the lock would never return from the
    // join, so the test also proves that it gives up at once.
    std::thread other([&] { second.emplace(apply_claude_profile(state_, "b", proxy_, sink_)); });
    other.join();
    events_during_second = events().size() - before;
  });
  auto first = apply_claude_profile(state_, "a", proxy_, sink_);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "正在切换 Claude 配置，请稍后重试");
  // The refused switch must not send progress, which a page would take for that of the running
  // one.
  EXPECT_EQ(events_during_second, 0u);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->success) << "the first one goes on undisturbed";
  // The lock is free again.
  on_progress(nullptr);
  auto third = apply_claude_profile(state_, "b", proxy_, sink_);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->success);
}

// A move of the data directory while a switch runs would leave its journal
// and its last save behind in the old folder: refused, and the switch goes on
// undisturbed; once it has ended the move goes through and takes the store
// with the new active profile along.
TEST_F(SwitchTest, ADataDirectoryMoveIsRefusedWhileTheSwitchRuns) {
  place_fixtures();
  store_profiles({profile("a", "A"), profile("b", "B")});
  const fs::path target = home_.root() / "cloud";
  std::optional<Result<foundation::DataDirSwitchSummary>> moved;
  on_progress([&](const std::string& payload) {
    // Acts at step 4, in the middle of the work, and only once.
    if (payload.find("\"claude\"") == std::string::npos || moved) return;
    // The page's call comes on another thread.
    std::thread page([&] { moved.emplace(foundation::set_data_dir_override(target.string())); });
    page.join();
  });
  auto r = apply_claude_profile(state_, "b", proxy_, sink_);
  on_progress(nullptr);
  ASSERT_TRUE(moved.has_value());
  ASSERT_FALSE(moved->ok());
  EXPECT_EQ(moved->error(), "正在切换配置，切换完成后才能更改数据目录");
  ASSERT_TRUE(r.ok() && r->success);
  // The refusal leaves no trace: the directory is the same and no override file has been written
  // that could take effect at the next start.
  EXPECT_EQ(foundation::data_dir(), home_.data_dir());
  EXPECT_FALSE(fs::exists(home_.data_dir() / foundation::kOverrideFileName));

  auto later = foundation::set_data_dir_override(target.string());
  ASSERT_TRUE(later.ok()) << later.error();
  // Both folders are searched, since a journal could have stayed in the old one or been carried
  // along to the new one.
  for (const fs::path& dir : {home_.data_dir(), target})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string().rfind("switch-journal-", 0), 0u) << e.path();
  const auto stored = load_claude_profiles().profiles;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_FALSE(stored[0].is_active);
  EXPECT_TRUE(stored[1].is_active) << "the store in the new folder holds the switch's save";
}

// A data folder its owner made read-only is not made writable again by the
// switch's journal (where the mode refuses the journal, the switch fails).
TEST_F(SwitchTest, AReadOnlyDataFolderStaysReadOnly) {
  store_profiles({profile("a", "A")});
  // The outcome of the switch is ignored on purpose: a process with root rights can write here in
  // spite of the mode, another one cannot.
  fs::permissions(home_.data_dir(), fs::perms(0555), fs::perm_options::replace);
  (void)apply_claude_profile(state_, "a", proxy_, sink_);
  // 0500 and not the 0555 set above: the rights of group and others are gone, but the owner's
  // write bit has not come back, which is the point of the test.
  EXPECT_EQ(testing::file_mode(home_.data_dir()), 0500u);
  // Made writable again so that the temporary home can be cleaned up.
  fs::permissions(home_.data_dir(), fs::perms(0700), fs::perm_options::replace);
}

TEST_F(SwitchTest, HardFailuresRestoreAndReport) {
  place_fixtures();
  Profile locked = profile("enc", "Far");
  locked.api_key = "enc:v1:AAAA";  // as the loader leaves a key it cannot decrypt
  Profile routed = profile("r", "Routed");
  routed.api_format = "openai_chat";
  store_profiles({profile("a", "A"), locked, routed});
  // events says whether the switch got as far as its first step. An unknown id and a key that
  // cannot be decrypted are turned away before that, so the page sees no progress; a busy port and
  // a damaged file come up later.
  struct Case {
    const char* id;
    std::function<void()> prepare;
    std::string error;
    bool events;
  } cases[] = {
      {"nope", nullptr, "配置未找到；之前配置已恢复", false},
      {"enc", nullptr,
       "配置「Far」的 API Key "
       "无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换；之前配置已恢复",
       false},
      {"r",
       [this] {
         proxy_.answer = []() -> Status {
           return Err("本地代理监听 127.0.0.1:25789 失败（端口可能被占用）：busy");
         };
       },
       "本地代理监听 127.0.0.1:25789 失败（端口可能被占用）：busy；之前配置已恢复", true},
      {"a", [this] { write_file(claude(), "{ not json"); },
       "解析配置 " + claude().string() + " 失败，未覆盖原文件: ", true},
  };
  for (const auto& c : cases) {
    if (c.prepare) c.prepare();
    // Taken after prepare, so the damage made for the case belongs to the state that must be kept:
    // the unparsable settings have to stay as they are.
    const Machine before = machine();
    const std::size_t events_before = events().size();
    auto r = apply_claude_profile(state_, c.id, proxy_, sink_);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.id << ": " << r.error();
    // Checked apart from the beginning because the last case has parser text between the two.
    EXPECT_TRUE(r.error().ends_with("；之前配置已恢复")) << c.id;
    EXPECT_EQ(events().size() > events_before, c.events) << c.id;
    EXPECT_EQ(machine(), before) << c.id;
    // None of the stored profiles is active, so following the store means having no upstream, also
    // after the routed profile whose start failed.
    EXPECT_EQ(proxy_.upstreams().current_upstream(), std::nullopt)
        << c.id << ": the proxy follows the store again";
  }
}

TEST_F(SwitchTest, RoutedProfilePointsEveryTargetAtTheProxy) {
  std::atomic<int> started{0};
  // Counts the starts and reports success without binding a port; the test is about what is
  // written, not about traffic.
  proxy_.answer = [&]() -> Status {
    ++started;
    return Ok();
  };
  Profile routed = profile("r", "Routed");
  routed.api_format = "openai_chat";
  routed.base_url = "https://upstream.example.com/v1";
  Profile backup = profile("f", "Failover");
  backup.proxy_failover = true;
  store_profiles({routed, backup});
  write_file(vscode(), "{}");

  auto r = apply_claude_profile(state_, "r", proxy_, sink_);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->success);
  // Built from the port the program uses, so the check also holds when that is not the usual one.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(claude_proxy::claude_proxy_port());
  EXPECT_EQ(platform::read_user_env_var("ANTHROPIC_BASE_URL"), proxy);
  EXPECT_NE(read_file(vscode()).find("\"value\": \"" + proxy + "\""), std::string::npos);
  EXPECT_NE(read_file(claude()).find("\"ANTHROPIC_BASE_URL\": \"" + proxy + "\""),
            std::string::npos);
  // One start serves all the targets.
  EXPECT_EQ(started.load(), 1);
  auto upstream = proxy_.upstreams().current_upstream();
  ASSERT_TRUE(upstream.has_value());
  // The clients get the loopback address, while the real one and its format go only to the proxy.
  EXPECT_EQ(upstream->base_url, "https://upstream.example.com/v1");
  EXPECT_EQ(upstream->mode, claude_proxy::UpstreamMode::kOpenAiChat);
  EXPECT_EQ(proxy_.upstreams().failover_targets().size(), 1u) << "the save brings the pool in line";
}

TEST_F(SwitchTest, FinalizeKeepsStoreEditsMadeDuringTheSwitch) {
  store_profiles({profile("a", "A")});
  on_progress([&](const std::string& payload) {
    // Adds a profile at step 4, after the switch has begun and before finalize saves the store.
    // Finalize has to mark the active profile in the list of that moment; saving a list held from
    // the start would drop the new profile.
    if (payload.find("claude") == std::string::npos) return;
    ProfileInput in;
    in.name = "Added meanwhile";
    in.api_key = "sk-new";
    in.base_url = "https://x";
    ASSERT_TRUE(add_profile(in).ok());
  });
  auto r = apply_claude_profile(state_, "a", proxy_, sink_);
  ASSERT_TRUE(r.ok() && r->success);
  const auto stored = load_claude_profiles().profiles;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].is_active);
  EXPECT_EQ(stored[1].name, "Added meanwhile");
  EXPECT_FALSE(stored[1].is_active);
}

TEST_F(SwitchTest, ProfileDeletedDuringTheSwitchFailsHardAndRestores) {
  place_fixtures();
  store_profiles({profile("a", "A"), profile("b", "B")});
  const Machine before = machine();
  on_progress([&](const std::string& payload) {
    // The target disappears at step 4, when the variables and editors have been written, so
    // finalize finds no profile to mark and all that work has to be undone.
    if (payload.find("claude") != std::string::npos) {
      ASSERT_TRUE(delete_profile("b").ok());
    }
  });
  auto r = apply_claude_profile(state_, "b", proxy_, sink_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "配置未找到；之前配置已恢复");
  Machine after = machine();
  // The store is left out on both sides: the deletion was asked for by someone else and must
  // stand, so only the variables and the other files have to match the state before.
  after.files.erase(store().string());
  Machine expected = before;
  expected.files.erase(store().string());
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace lumenhold::claude
