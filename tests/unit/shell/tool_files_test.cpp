// The tools' files and the program's stores as a user with a dotfiles
// repository has them (symbolic links), a read-only env.sh folder, and what a
// killed write left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "claude/profile_store.h"
#include "claude/switch.h"
#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "platform/user_env.h"
#include "profiles/transfer.h"
#include "prompts/prompts.h"
#include "shell/data_guard.h"
#include "shell/tools.h"
#include "unit/support/odd_files.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Gives each test its own home, with CODEX_HOME out of the way so that Codex's files are looked
// for under that home's .codex. The data folder lookup is reset before and after, so no test works
// in another one's folder.
class ToolFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before unsetenv, since the pointer getenv returns need not
    // outlive a change to the environment. An empty optional means the variable was not set at
    // all, and TearDown then leaves it unset.
    if (const char* v = std::getenv("CODEX_HOME")) saved_codex_home_ = v;
    ::unsetenv("CODEX_HOME");
    foundation::reset_data_dir_for_tests();
  }
  void TearDown() override {
    if (saved_codex_home_) ::setenv("CODEX_HOME", saved_codex_home_->c_str(), 1);
    foundation::reset_data_dir_for_tests();
  }

  // Puts `text` into dots/<name> and links `path` to it.
  fs::path link_into_dots(const fs::path& path, const std::string& name, const std::string& text) {
    // Nothing may exist at `path` yet, as create_symlink throws on an existing entry. The names
    // must differ within one test, or two links would share a target. The real path is returned so
    // a test can compare it with read_symlink or look for files beside it.
    const fs::path real = dots() / name;
    write_file(real, text);
    fs::create_directories(path.parent_path());
    fs::create_symlink(real, path);
    return real;
  }
  fs::path dots() const { return home_.root() / "dots"; }

  // env.sh cannot be written: a folder in its place (a read-only folder
  // does not stop root, which some test machines run as).
  fs::path block_env_script() const {
    // env.sh must already exist, because fs::rename throws on a missing source; that is why both
    // callers set a user variable first. Its text is kept in env.sh.kept, and the folder made
    // under the old name can be neither opened for writing nor replaced by renaming a file onto
    // it.
    const fs::path script = home_.roaming() / "lumenhold/env.sh";
    fs::rename(script, script.string() + ".kept");
    // The file inside keeps the folder from being empty, so a plain remove of env.sh fails as
    // well.
    write_file(script / "inside", "x");
    return script;
  }
  void unblock_env_script(const fs::path& script) const {
    // The folder has to go first: a rename of a file onto a folder fails.
    fs::remove_all(script);
    fs::rename(script.string() + ".kept", script);
  }

  static claude::Profile claude_profile(std::string id) {
    claude::Profile p;
    p.id = id;
    p.name = "Profile " + id;
    p.api_key = "sk-" + id;
    p.base_url = "https://api.example.com";
    p.created_at = "1";
    return p;
  }

  testing::TempHome home_;
  std::optional<std::string> saved_codex_home_;
};

TEST_F(ToolFilesTest, ClaudeSwitchKeepsLinkedTargetsAndStoreAsLinks) {
  fs::create_directories(home_.data_dir());
  ASSERT_TRUE(claude::save_claude_profiles(claude::ProfilesData{{claude_profile("a")}}).ok());
  const fs::path store = home_.data_dir() / "profiles.json";
  const fs::path real_store = dots() / "profiles.json";
  fs::create_directories(dots());
  // The store is saved by the program first and then moved, which leaves its path free for the
  // link. The switch below then finds its profile through that link.
  fs::rename(store, real_store);
  fs::create_symlink(real_store, store);

  const fs::path vscode = home_.roaming() / "Code/User/settings.json";
  const fs::path settings = home_.home() / ".claude/settings.json";
  const fs::path onboarding = home_.home() / ".claude.json";
  struct Linked {
    fs::path link, real;
  } linked[] = {
      {vscode, link_into_dots(vscode, "vscode.json", "{\"editor.fontSize\": 13}")},
      {settings, link_into_dots(settings, "claude-settings.json", "{\"model\": \"old\"}")},
      {onboarding, link_into_dots(onboarding, "claude.json", "{\"projects\": {}}")},
  };

  foundation::AppState state;
  claude_proxy::ProxyServer proxy;
  auto r = claude::apply_claude_profile(state, "a", proxy);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->success) << foundation::to_compact_json(claude::to_json(*r));
  for (const auto& l : linked) {
    // A write that renamed a temporary file onto the link's own path would leave a regular file
    // here, though its content would read the same through that path.
    EXPECT_TRUE(fs::is_symlink(l.link)) << l.link;
    EXPECT_EQ(fs::read_symlink(l.link), l.real);
  }
  // Read from dots/ rather than through the links, so the text is shown to be in the linked
  // targets.
  EXPECT_NE(read_file(dots() / "vscode.json").find("sk-a"), std::string::npos);
  EXPECT_NE(read_file(dots() / "claude-settings.json").find("sk-a"), std::string::npos);
  EXPECT_NE(read_file(dots() / "claude.json").find("\"hasCompletedOnboarding\": true"),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(store));
  EXPECT_TRUE(claude::load_claude_profiles().profiles.at(0).is_active);
  EXPECT_NE(read_file(real_store).find("\"isActive\": true"), std::string::npos);
}

TEST_F(ToolFilesTest, CodexSwitchKeepsLinkedConfigAndAuthAsLinks) {
  codex::CodexProfileInput in;
  in.name = "b";
  in.api_key = "sk-b";
  in.base_url = "https://b/v1";
  const auto b = codex::add_codex_profile(in);
  ASSERT_TRUE(b.ok()) << b.error();
  const fs::path config = home_.home() / ".codex/config.toml";
  const fs::path auth = home_.home() / ".codex/auth.json";
  // The seed holds a setting that is not part of the profile; finding it below beside the new
  // base_url shows that the switch edits the file instead of writing it anew.
  link_into_dots(config, "config.toml", "approval_policy = \"never\"\n");
  link_into_dots(auth, "auth.json", "{}");
  ::chmod((dots() / "config.toml").c_str(), 0444);

  ASSERT_TRUE(codex::switch_codex_profile(b->id).ok());
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_TRUE(fs::is_symlink(auth));
  const std::string toml = read_file(dots() / "config.toml");
  EXPECT_NE(toml.find("base_url = \"https://b/v1\""), std::string::npos) << toml;
  EXPECT_NE(toml.find("approval_policy = \"never\""), std::string::npos) << toml;
  EXPECT_EQ(testing::file_mode(dots() / "config.toml"), 0444u) << "the user's mode stays";
  EXPECT_NE(read_file(dots() / "auth.json").find("sk-b"), std::string::npos);
}

TEST_F(ToolFilesTest, ClaudeSwitchFailsAndRollsBackWhenEnvShCannotBeWritten) {
  fs::create_directories(home_.data_dir());
  ASSERT_TRUE(claude::save_claude_profiles(claude::ProfilesData{{claude_profile("a")}}).ok());
  // Creates both files the test compares later, and gives block_env_script an env.sh to move
  // aside.
  ASSERT_TRUE(platform::set_user_env_var("ANTHROPIC_AUTH_TOKEN", "old-key").ok());
  const fs::path env_store = home_.roaming() / "environment.d/60-lumenhold.conf";
  const fs::path script = home_.roaming() / "lumenhold/env.sh";
  const std::string store_before = read_file(env_store);
  const std::string script_before = read_file(script);
  block_env_script();

  foundation::AppState state;
  claude_proxy::ProxyServer proxy;
  auto r = claude::apply_claude_profile(state, "a", proxy);
  // Unblocked before the first check, so that a failed check leaves no blocked folder and env.sh
  // can be read again below.
  unblock_env_script(script);
  // The failure may come as an error or as a result with success false; either one counts.
  const bool failed = !r.ok() || !r->success;
  EXPECT_TRUE(failed) << "a switch shells would not see must not report success";
  EXPECT_EQ(read_file(env_store), store_before);
  EXPECT_EQ(read_file(script), script_before);
  EXPECT_FALSE(claude::load_claude_profiles().profiles.at(0).is_active);
}

// The image key is what takes this switch to env.sh, as it is kept in the user variable
// LUMENHOLD_IMAGE_API_KEY. The error has to name env.sh, the variable must not stay stored, and
// the profile must not be marked active.
TEST_F(ToolFilesTest, CodexSwitchFailsWhenEnvShCannotBeWritten) {
  codex::CodexProfileInput in;
  in.name = "img";
  in.api_key = "sk-i";
  in.image_api_key = "ik";
  in.image_base_url = "https://img";
  const auto p = codex::add_codex_profile(in);
  ASSERT_TRUE(p.ok()) << p.error();
  const fs::path script = home_.roaming() / "lumenhold/env.sh";
  ASSERT_TRUE(platform::set_user_env_var("UNRELATED", "1").ok());
  block_env_script();
  const auto switched = codex::switch_codex_profile(p->id);
  unblock_env_script(script);
  ASSERT_FALSE(switched.ok());
  EXPECT_NE(switched.error().find("env.sh"), std::string::npos) << switched.error();
  EXPECT_EQ(platform::read_user_env_var("LUMENHOLD_IMAGE_API_KEY"), std::nullopt);
  EXPECT_FALSE(codex::load_codex_profiles().profiles.at(0).is_active);
}

TEST_F(ToolFilesTest, StartUpRemovesWhatKilledWritesLeftAndHoldsTheFolder) {
  foundation::set_log_echo_for_tests(false);
  const std::string hex = "00112233445566778899aabbccddeeff";
  // .claude.json is a link here, so its leftover lies in dots/, beside the file the link names.
  // The start has to follow the link to find it.
  const fs::path dots_claude = link_into_dots(home_.home() / ".claude.json", "claude.json", "{}");
  const std::vector<fs::path> stale = {
      home_.data_dir() / ("profiles.json.tmp-" + hex),
      home_.data_dir() / ("backups/claude/settings.json.tmp-" + hex),
      home_.home() / (".claude/settings.json.tmp-" + hex),
      dots_claude.parent_path() / ("claude.json.tmp-" + hex),
      home_.home() / (".codex/auth.json.tmp-" + hex),
      home_.home() / (".codex/config.toml.tmp-" + hex),
      home_.roaming() / ("Code/User/settings.json.tmp-" + hex),
      home_.roaming() / ("environment.d/60-lumenhold.conf.tmp-" + hex),
      home_.roaming() / ("lumenhold/env.sh.tmp-" + hex),
      home_.local() / ("com.lumenhold.desktop/credentials.json.tmp-" + hex),
      home_.home() / (".gemini/settings.json.tmp-" + hex),
      home_.home() / (".grok/config.toml.tmp-" + hex),
      home_.roaming() / ("opencode/opencode.json.tmp-" + hex),
      home_.roaming() / ("Claude/claude_desktop_config.json.tmp-" + hex),
      home_.roaming() / ("Claude-3p/claude_desktop_config.json.tmp-" + hex),
      home_.roaming() / ("Claude-3p/configLibrary/_meta.json.tmp-" + hex),
  };
  for (const auto& p : stale) write_file(p, "half");
  // Has the same suffix as the others and shares a folder with one of them, but is not named after
  // a file the program writes. It must stay, so the suffix alone cannot be the ground for removal.
  const fs::path unrelated = home_.home() / (".claude/notes.md.tmp-" + hex);
  write_file(unrelated, "someone else's");

  // The result owns the hold on the folder, and `lock` stays in scope to the end of the test, so
  // the second call below meets a folder in use although it comes from the same process.
  auto lock = guard_data_dir();
  ASSERT_TRUE(lock.ok()) << lock.error();
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::is_symlink(home_.home() / ".claude.json"));
  EXPECT_NE(read_file(foundation::log_path())
                .find("已删除上次中断的写入留下的临时文件 " + stale[2].string()),
            std::string::npos);

  auto second = guard_data_dir();
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("已被另一个 Lumenhold 进程"), std::string::npos);
}

// A link where the program replaces a file, to a device, a FIFO or a socket
// (made in the test's own folder): each write refuses it before any
// temporary file, naming the link and what it names, and the node stays
// what it was (env.sh's key never lands beside it). The data folder's
// pointer follows no link: the link itself is replaced.
TEST_F(ToolFilesTest, ALinkToWhatIsNoFileIsRefusedWhereverAFileIsReplaced) {
  // One file the program replaces: where it lies under a given home, and a call that replaces it.
  // follows_links picks which of the two outcomes is expected.
  struct Place {
    const char* what;
    std::function<fs::path(const testing::TempHome&)> path;
    std::function<Status()> write;
    bool follows_links = true;
  };
  const auto claude_store = [] {
    return claude::save_claude_profiles(claude::ProfilesData{{claude_profile("a")}});
  };
  const Place places[] = {
      {"env.sh", [](const testing::TempHome& h) { return h.roaming() / "lumenhold/env.sh"; },
       [] { return platform::set_user_env_var("LH_TEST_KEY", "sk-secret-0001"); }},
      {"a store", [](const testing::TempHome& h) { return h.data_dir() / "profiles.json"; },
       claude_store},
      {"the export target",
       [](const testing::TempHome& h) { return h.home() / "exports/profiles.json"; },
       [claude_store]() -> Status {
         // The store is saved first at its ordinary path so the export has something to read; the
         // odd node is linked at the target. The relative target is expected under the home, at
         // exports/profiles.json there.
         if (Status saved = claude_store(); !saved) return saved;
         auto exported =
             profiles::export_profile_stores(tool_descriptors(), "exports/profiles.json");
         if (!exported) return std::move(exported).take_error();
         return Ok();
       }},
      {"CLAUDE.md", [](const testing::TempHome& h) { return h.home() / ".claude/CLAUDE.md"; },
       [] { return prompts::save_claude_md("# rules\n"); }},
      {"the autostart entry",
       [](const testing::TempHome& h) { return h.roaming() / "autostart/lumenhold.desktop"; },
       [] { return platform::set_autostart(true); }},
      {"the data folder's pointer",
       [](const testing::TempHome& h) { return h.data_dir() / foundation::kOverrideFileName; },
       [] {
         auto moved = foundation::set_data_dir_override(
             (fs::path(*platform::home_dir()) / "cloud").string());
         if (!moved) return Status(std::move(moved).take_error());
         return Status(Ok());
       },
       false},
  };
  // A kind this machine cannot make does not end the test: its reason is kept, the other cases
  // run, and the last reason is reported after the loops.
  std::optional<std::string> skipped;
  for (const Place& place : places) {
    for (const auto kind :
         {testing::OddFile::kDevice, testing::OddFile::kFifo, testing::OddFile::kSocket}) {
      SCOPED_TRACE(std::string(place.what) + ", " + testing::odd_file_name(kind));
      // A new home for each case, so no link or store carries over. The reset after it makes the
      // paths resolve against this home; a skipped kind misses the reset at the bottom, and the
      // next round's reset or TearDown takes its place.
      testing::TempHome home;
      foundation::reset_data_dir_for_tests();
      // Alone in its folder, so that the count of entries below would reveal a temporary file made
      // beside it.
      const fs::path node = home.root() / "devices/node";
      if (auto why = testing::make_odd_file(node, kind)) {
        skipped = why;
        continue;
      }
      struct stat before {};
      // lstat looks at the node without opening it; opening a FIFO for reading could wait for a
      // writer.
      ASSERT_EQ(::lstat(node.c_str(), &before), 0);
      const fs::path link = place.path(home);
      fs::create_directories(link.parent_path());
      fs::create_symlink(node, link);

      ::testing::internal::CaptureStderr();
      const Status written = place.write();
      (void)::testing::internal::GetCapturedStderr();

      struct stat after {};
      ASSERT_EQ(::lstat(node.c_str(), &after), 0);
      // st_mode holds the file type and the permissions, st_rdev the device a device node stands
      // for, and st_ino would normally differ if another node had taken this one's place.
      EXPECT_EQ(after.st_mode, before.st_mode) << "still the same kind of node";
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(std::distance(fs::directory_iterator(node.parent_path()), {}), 1)
          << "nothing made beside it";
      if (place.follows_links) {
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.error().find("符号链接 " + link.string() + " 指向的 " + node.string() +
                                       " 不是普通文件，未写入"),
                  std::string::npos)
            << written.error();
        EXPECT_TRUE(fs::is_symlink(link));
      } else {
        ASSERT_TRUE(written.ok()) << written.error();
        // symlink_status does not follow links, so this holds just when a regular file has taken
        // the link's own place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
      }
      EXPECT_EQ(platform::read_user_env_var("LH_TEST_KEY"), std::nullopt);
      foundation::reset_data_dir_for_tests();
    }
  }
  if (skipped) GTEST_SKIP() << "the other cases passed; " << *skipped;
}

// backups/ linked onto another drive: a keep-aside across drives killed
// midway left its partial copy there, which the start removes; the tree
// under the link is walked as the data folder's own is.
TEST_F(ToolFilesTest, StartUpRemovesAPartialCopyALinkedBackupsFolderHolds) {
  foundation::set_log_echo_for_tests(false);
  testing::ScopedLog log;
  const std::string hex = "00112233445566778899aabbccddeeff";
  const fs::path drive = home_.root() / "drive/backups";
  const fs::path journal = home_.data_dir() / "switch-journal-codex_profiles.jsonl";
  write_file(journal, "the journal, still whole");
  fs::create_directories(drive);
  fs::create_symlink(drive, home_.data_dir() / "backups");
  const std::string kept = "switch-journal-codex_profiles.jsonl.unreadable-20260101-000000";
  // Three shapes of leftover: a file at the top, a whole folder, and a file one level down. The
  // first has the name of a finished copy plus the suffix, so the two must be told apart by the
  // suffix.
  const std::vector<fs::path> partial = {
      drive / (kept + ".tmp-" + hex),
      drive / ("folder-journal.unreadable-20260101-000000.tmp-" + hex),
      drive / ("claude/settings.json.tmp-" + hex),
  };
  write_file(partial[0], std::string(100000, 'h'));
  // Writing a file inside makes partial[1] a folder with content, which a removal that is not
  // recursive would fail on.
  write_file(partial[1] / "inner", "half");
  write_file(partial[2], "half");
  write_file(drive / kept, "an earlier copy, whole");

  auto lock = guard_data_dir();
  ASSERT_TRUE(lock.ok()) << lock.error();
  for (const auto& p : partial) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_EQ(read_file(drive / kept), "an earlier copy, whole");
  EXPECT_EQ(read_file(journal), "the journal, still whole");
  EXPECT_TRUE(fs::is_symlink(home_.data_dir() / "backups"));
  // The log gives the path as reached through the link, under the data folder, and not the one
  // under drive/.
  EXPECT_NE(log.text().find("已删除上次中断的写入留下的临时文件 " +
                            (home_.data_dir() / "backups" / partial[0].filename()).string()),
            std::string::npos);
}

}  // namespace
}  // namespace lumenhold::shell
