#include "platform/user_env.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file;
using testing::write_file;

// Runs a shell command line (test-side only) and returns what it printed.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class UserEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The push goes to a recorder, never to a real user manager.
    recorder_ = home_.root() / "systemctl";
    write_file(recorder_,
               "#!/bin/sh\n"
               "log=\"$(dirname \"$0\")/systemctl.log\"\n"
               "echo \"$*\" >> \"$log\"\n"
               "if [ \"$2\" = import-environment ]; then shift 2; for n in \"$@\"; do "
               "printf '%s=%s\\n' \"$n\" \"$(printenv \"$n\")\" >> \"$log\"; done; fi\n");
    fs::permissions(recorder_, fs::perms::owner_all);
  }
  // A loaded machine must not cut the recorder short.
  EnvironmentPush recorded() const { return {recorder_.string(), testing::kEventDeadline}; }

  fs::path store() const { return home_.roaming() / "environment.d/60-lumenhold.conf"; }
  fs::path script() const { return home_.roaming() / "lumenhold/env.sh"; }
  std::string pushed() const { return read_file(home_.root() / "systemctl.log"); }

  testing::TempHome home_;
  fs::path recorder_;
};

TEST_F(UserEnvTest, SetReadDeleteRoundTrips) {
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {
      {"plain", "sk-ant-123"},
      {"empty stays empty", ""},
      {"quotes and dollar", "a\"b'c$HOME$$d`e`\\f"},
      {"new lines and tabs", "line1\nline2\n\tend\n"},
      {"spaces around", "  padded  "},
      {"non-ASCII", "密钥=值 ü"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_user_env_var("LH_TEST_VAR", c.value).ok()) << c.what;
    EXPECT_EQ(read_user_env_var("LH_TEST_VAR"), std::optional<std::string>(c.value)) << c.what;
  }
  ASSERT_TRUE(set_user_env_var("OTHER", "kept").ok());
  ASSERT_TRUE(delete_user_env_var("LH_TEST_VAR").ok());
  EXPECT_EQ(read_user_env_var("LH_TEST_VAR"), std::nullopt);
  EXPECT_EQ(read_user_env_var("OTHER"), std::optional<std::string>("kept"));
  EXPECT_TRUE(delete_user_env_var("NEVER_SET").ok());
  EXPECT_TRUE(delete_user_env_var("LH_TEST_VAR").ok());
  EXPECT_EQ(file_mode(store()), 0600u);
  // The program's own environment never changes.
  EXPECT_EQ(std::getenv("LH_TEST_VAR"), nullptr);
  EXPECT_EQ(std::getenv("OTHER"), nullptr);
}

TEST_F(UserEnvTest, DeleteWithoutStoreWritesNothingAndReadIsAbsent) {
  EXPECT_TRUE(delete_user_env_var("ANTHROPIC_API_KEY").ok());
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(read_user_env_var("ANTHROPIC_API_KEY"), std::nullopt);
}

TEST_F(UserEnvTest, RefusesNamesThatWouldChangeTheFile) {
  for (const char* bad : {"", "1ABC", "A B", "A=B", "A\nB", "A-B"}) {
    auto r = set_user_env_var(bad, "x");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("环境变量名无效: ") + bad);
  }
  EXPECT_FALSE(set_user_env_var("A", std::string("x\0y", 3)).ok());
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(UserEnvTest, SetReplacesInPlaceAndKeepsLinesWrittenByHand) {
  write_file(store(), "# mine\nEDITOR=vim\nA=\"1\"\n;comment\n");
  ASSERT_TRUE(set_user_env_var("A", "2").ok());
  ASSERT_TRUE(set_user_env_var("B", "3").ok());
  const std::string text = read_file(store());
  EXPECT_NE(text.find("# mine\nEDITOR=vim\nA=\"2\"\n;comment\nB=\"3\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(read_user_env_var("EDITOR"), std::optional<std::string>("vim"));

  write_file(store(), "DUP=first\nDUP=last\n");
  EXPECT_EQ(read_user_env_var("DUP"), std::optional<std::string>("last"));
  ASSERT_TRUE(set_user_env_var("DUP", "one").ok());
  EXPECT_EQ(read_file(store()).find("DUP=first"), std::string::npos);
  EXPECT_EQ(read_user_env_var("DUP"), std::optional<std::string>("one"));
}

TEST_F(UserEnvTest, UnreadableStoreIsNeverReplaced) {
  fs::create_directories(store());  // a folder where the file should be
  EXPECT_FALSE(set_user_env_var("A", "1").ok());
  EXPECT_FALSE(delete_user_env_var("A").ok());
  EXPECT_EQ(read_user_env_var("A"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(store()));
}

TEST_F(UserEnvTest, EnvScriptGivesShellsTheExactValues) {
  const std::string values[] = {"it's \"quoted\"", "$HOME and $(id) and `id`", "two\nlines\n",
                                "back\\slash", ""};
  for (const auto& v : values) {
    ASSERT_TRUE(set_user_env_var("X", v).ok());
    broadcast_environment_change(recorded());
    EXPECT_EQ(file_mode(script()), 0600u);
    EXPECT_EQ(run_capture("sh -c " + shell_quote(". " + shell_quote(script().string()) +
                                                 "; printf %s \"$X\"")),
              v)
        << v;
  }
}

TEST_F(UserEnvTest, SystemdReadsTheStoreAsWritten) {
  const fs::path generator =
      "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";
  if (!fs::exists(generator)) GTEST_SKIP() << "no environment.d generator on this machine";
  const std::string value = "a\"b'c $HOME $$ `x` \\ end";
  ASSERT_TRUE(set_user_env_var("LH_GEN", value).ok());
  // Only our file: a private config folder holding just environment.d.
  const std::string out = run_capture("XDG_CONFIG_HOME=" + shell_quote(home_.roaming().string()) +
                                      " " + generator.string() + " | grep '^LH_GEN='");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(run_capture("sh -c " +
                        shell_quote(out.substr(0, out.size() - 1) + "; printf %s \"$LH_GEN\"")),
            value);
}

TEST_F(UserEnvTest, BroadcastPushesValuesThroughTheEnvironmentAndUnsetsDeleted) {
  ASSERT_TRUE(set_user_env_var("KEY_A", "sk-secret").ok());
  ASSERT_TRUE(set_user_env_var("KEY_B", "b").ok());
  broadcast_environment_change(recorded());
  ASSERT_TRUE(delete_user_env_var("KEY_B").ok());
  broadcast_environment_change(recorded());
  EXPECT_EQ(pushed(),
            "--user import-environment KEY_A KEY_B\n"
            "KEY_A=sk-secret\n"
            "KEY_B=b\n"
            "--user unset-environment KEY_B\n"
            "--user import-environment KEY_A\n"
            "KEY_A=sk-secret\n");
  // The secret was in the child's environment, not in its arguments.
  EXPECT_EQ(pushed().find("import-environment KEY_A=sk"), std::string::npos);
}

TEST_F(UserEnvTest, SettersKeepTheScriptInStepOrChangeNothing) {
  ASSERT_TRUE(set_user_env_var("A", "1").ok());
  EXPECT_NE(read_file(script()).find("export A='1'\n"), std::string::npos)
      << "shells see a variable as soon as it is set";
  ASSERT_TRUE(set_user_env_var("B", "2").ok());
  const std::string store_before = read_file(store());
  const std::string script_before = read_file(script());

  // What keeps env.sh from being written: a read-only folder (root writes
  // there anyway) or a folder in its place.
  const fs::path folder = script().parent_path();
  struct Blocker {
    const char* what;
    std::function<void()> block, unblock;
  } blockers[] = {
      {"read-only folder",
       [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); },
       [&] { fs::permissions(folder, fs::perms::owner_all); }},
      {"folder in its place",
       [&] {
         fs::rename(script(), folder / "env.sh.kept");
         write_file(script() / "inside", "x");
       },
       [&] {
         fs::remove_all(script());
         fs::rename(folder / "env.sh.kept", script());
       }},
  };
  struct Case {
    const char* what;
    std::function<Status()> change;
  } cases[] = {
      {"set new", [] { return set_user_env_var("C", "3"); }},
      {"set changed", [] { return set_user_env_var("A", "9"); }},
      {"delete", [] { return delete_user_env_var("B"); }},
  };
  for (const auto& b : blockers) {
    if (std::string(b.what) == "read-only folder" && ::geteuid() == 0) continue;
    b.block();
    for (const auto& c : cases) {
      auto r = c.change();
      ASSERT_FALSE(r.ok()) << b.what << ", " << c.what;
      EXPECT_EQ(r.error().rfind("写入 " + script().string() + " 失败: ", 0), 0u) << r.error();
      EXPECT_EQ(read_file(store()), store_before) << c.what << ": the store went back";
    }
    // Nothing to change writes nothing, so it still succeeds.
    EXPECT_TRUE(set_user_env_var("A", "1").ok()) << b.what;
    EXPECT_TRUE(delete_user_env_var("NEVER_SET").ok()) << b.what;
    b.unblock();
    EXPECT_EQ(read_file(script()), script_before) << b.what;
  }
}

// With no variable left there is no env.sh, as before the first was set; the
// names it exported are still unset at the next push.
TEST_F(UserEnvTest, TheLastVariableGoneLeavesNoScript) {
  broadcast_environment_change(recorded());
  EXPECT_FALSE(fs::exists(fs::symlink_status(script()))) << "nothing set: nothing written";
  ASSERT_TRUE(set_user_env_var("A", "1").ok());
  ASSERT_TRUE(set_user_env_var("B", "2").ok());
  ASSERT_TRUE(fs::exists(script()));
  ASSERT_TRUE(delete_user_env_var("A").ok());
  EXPECT_NE(read_file(script()).find("export B='2'\n"), std::string::npos);
  ASSERT_TRUE(delete_user_env_var("B").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(store())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(script())));
  broadcast_environment_change(recorded());
  EXPECT_FALSE(fs::exists(fs::symlink_status(script())));
  EXPECT_EQ(pushed(), "--user unset-environment A B\n");

  // A link to the user's own file stays, holding no export.
  const fs::path mine = home_.root() / "dots/env.sh";
  write_file(mine, "");
  fs::create_symlink(mine, script());
  ASSERT_TRUE(set_user_env_var("C", "3").ok());
  ASSERT_TRUE(delete_user_env_var("C").ok());
  EXPECT_TRUE(fs::is_symlink(script()));
  EXPECT_EQ(read_file(mine).find("export "), std::string::npos) << read_file(mine);
}

TEST_F(UserEnvTest, LinkedStoreAndScriptStayLinks) {
  const fs::path dots = home_.root() / "dots";
  testing::write_file(dots / "env.conf", "");
  testing::write_file(dots / "env.sh", "");
  fs::create_directories(store().parent_path());
  fs::create_directories(script().parent_path());
  fs::create_symlink(dots / "env.conf", store());
  fs::create_symlink(dots / "env.sh", script());
  ASSERT_TRUE(set_user_env_var("A", "1").ok());
  EXPECT_TRUE(fs::is_symlink(store()));
  EXPECT_TRUE(fs::is_symlink(script()));
  EXPECT_NE(read_file(dots / "env.conf").find("A=\"1\"\n"), std::string::npos);
  EXPECT_NE(read_file(dots / "env.sh").find("export A='1'\n"), std::string::npos);
}

TEST_F(UserEnvTest, BroadcastWithoutSystemdStillWritesTheScript) {
  ASSERT_TRUE(set_user_env_var("A", "1").ok());
  broadcast_environment_change(
      {(home_.root() / "missing-systemctl").string(), testing::kEventDeadline});
  EXPECT_NE(read_file(script()).find("export A='1'\n"), std::string::npos);
}

}  // namespace
}  // namespace lumenhold::platform
