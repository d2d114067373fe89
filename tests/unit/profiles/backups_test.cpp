#include "profiles/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "codex/runtime_backup.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"

namespace lumenhold::profiles {
namespace {

namespace fs = std::filesystem;
using codex::backup_codex_runtime;
using testing::read_file;
using testing::write_file;

constexpr std::uint64_t kT0 = 1'700'000'000'000;  // 20231115-061320 at UTC+8

const char* kClaudeStore = R"({"profiles":[]})";
const char* kOtherStore = R"({"profiles":[{"id":"x"}]})";

class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    shell::install_tools();
  }
  fs::path dir() const { return home_.data_dir() / "backups"; }
  std::vector<std::string> names(const fs::path& d) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // `count` files "<prefix>-<stamp i>.json" one second apart from kT0.
  void make_copies(const std::string& prefix, int count, const std::string& body) {
    fs::create_directories(dir());
    for (int i = 0; i < count; ++i)
      write_file(dir() / (prefix + "-" + foundation::backup_stamp(kT0 + i * 1000) + ".json"), body);
  }
  testing::TempHome home_;
};

TEST_F(Backups, AutoBackupCopiesEveryPresentSourceUnderOneStamp) {
  foundation::ScopedClock clock([] { return kT0; });
  write_file(home_.data_dir() / "profiles.json", "claude-bytes\xEF\xBB\xBF");
  write_file(home_.data_dir() / "grok_profiles.json", "grok");
  write_file(home_.data_dir() / "gemini_profiles.json", "gemini");
  // no codex_profiles.json
  write_file(home_.home() / ".codex/config.toml", "model = \"x\"\n");
  write_file(home_.home() / ".codex/auth.json", "{\"token\":\"t\"}");
  write_file(home_.home() / ".grok/config.toml", "g = 1\n");

  auto_backup_configs();

  const std::string st = "20231115-061320";
  EXPECT_EQ(names(dir()), (std::vector<std::string>{"codex-runtime", "gemini-" + st + ".json",
                                                    "grok-" + st + ".json", "grok-runtime",
                                                    "profiles-" + st + ".json"}));
  EXPECT_EQ(read_file(dir() / ("profiles-" + st + ".json")), "claude-bytes\xEF\xBB\xBF");
  EXPECT_EQ(read_file(dir() / "codex-runtime" / ("config-" + st + ".toml")), "model = \"x\"\n");
  EXPECT_EQ(read_file(dir() / "codex-runtime" / ("auth-" + st + ".json")), "{\"token\":\"t\"}");
  EXPECT_EQ(read_file(dir() / "grok-runtime" / ("config-" + st + ".toml")), "g = 1\n");
  // Tokens inside: private folders and files.
  EXPECT_EQ(testing::file_mode(dir()), 0700u);
  EXPECT_EQ(testing::file_mode(dir() / "codex-runtime"), 0700u);
  EXPECT_EQ(testing::file_mode(dir() / "codex-runtime" / ("auth-" + st + ".json")), 0600u);
  EXPECT_EQ(testing::file_mode(dir() / ("gemini-" + st + ".json")), 0600u);
}

// Two switches in one second keep both copies, the later one listed and
// kept as the newer.
TEST_F(Backups, SameSecondCopiesGetDistinctNamesInOrder) {
  foundation::ScopedClock clock([] { return kT0 + 400; });
  const std::string st = "20231115-061320";
  for (const char* body : {"first", "second", "third"}) {
    write_file(home_.data_dir() / "profiles.json", body);
    write_file(home_.home() / ".codex/config.toml", body);
    auto_backup_configs();
  }
  EXPECT_EQ(names(dir()),
            (std::vector<std::string>{"codex-runtime", "grok-runtime", "profiles-" + st + "-2.json",
                                      "profiles-" + st + "-3.json", "profiles-" + st + ".json"}));
  EXPECT_EQ(read_file(dir() / ("profiles-" + st + ".json")), "first");
  EXPECT_EQ(read_file(dir() / ("profiles-" + st + "-3.json")), "third");
  EXPECT_EQ(read_file(dir() / "codex-runtime" / ("config-" + st + "-2.toml")), "second");
  std::vector<std::string> listed;
  for (const auto& e : list_config_backups()) listed.push_back(e.stamp);
  EXPECT_EQ(listed, (std::vector<std::string>{st + "-3", st + "-2", st}));

  // A full folder drops the oldest copy of the second, not a later one.
  for (int i = 1; i <= 18; ++i)  // the seconds before
    write_file(dir() / ("profiles-" + foundation::backup_stamp(kT0 - i * 1000) + ".json"), "{}");
  write_file(dir() / ("profiles-" + st + "-10.json"), "tenth");
  prune_backups(dir(), "profiles");
  EXPECT_FALSE(fs::exists(dir() / ("profiles-" + foundation::backup_stamp(kT0 - 18000) + ".json")));
  EXPECT_FALSE(fs::exists(dir() / ("profiles-" + foundation::backup_stamp(kT0 - 17000) + ".json")));
  EXPECT_TRUE(fs::exists(dir() / ("profiles-" + foundation::backup_stamp(kT0 - 16000) + ".json")));
  for (const char* kept : {".json", "-2.json", "-3.json", "-10.json"})
    EXPECT_TRUE(fs::exists(dir() / ("profiles-" + st + kept))) << kept;
}

// With the clock set back, the copy a backup makes is stamped oldest; the
// prune that follows keeps it all the same.
TEST_F(Backups, ACopyJustMadeSurvivesItsPruneWithTheClockSetBack) {
  make_copies("profiles", 20, "{}");
  fs::create_directories(dir() / "codex-runtime");
  for (int i = 0; i < 20; ++i)
    write_file(
        dir() / "codex-runtime" / ("config-" + foundation::backup_stamp(kT0 + i * 1000) + ".toml"),
        "");
  foundation::ScopedClock clock([] { return kT0 - 86'400'000; });  // a day earlier
  const std::string st = foundation::backup_stamp(kT0 - 86'400'000);
  write_file(home_.data_dir() / "profiles.json", "now");
  write_file(home_.home() / ".codex/config.toml", "now");
  auto_backup_configs();
  EXPECT_EQ(read_file(dir() / ("profiles-" + st + ".json")), "now");
  EXPECT_EQ(read_file(dir() / "codex-runtime" / ("config-" + st + ".toml")), "now");
  EXPECT_FALSE(fs::exists(dir() / ("profiles-" + foundation::backup_stamp(kT0) + ".json")))
      << "the oldest of the others makes room";
  std::size_t left = 0;
  for (const auto& n : names(dir())) left += n.rfind("profiles-", 0) == 0;
  EXPECT_EQ(left, kBackupsPerPrefix);
}

TEST_F(Backups, CodexRuntimeBackupReportsEachCopy) {
  foundation::ScopedClock clock([] { return kT0; });
  write_file(home_.home() / ".codex/auth.json", "{}");
  const auto b = backup_codex_runtime();
  EXPECT_EQ(b.created_at, std::to_string(kT0));
  EXPECT_EQ(b.config_backup, std::nullopt);
  ASSERT_TRUE(b.auth_backup.has_value());
  EXPECT_EQ(*b.auth_backup, (dir() / "codex-runtime" / "auth-20231115-061320.json").string());
  EXPECT_EQ(foundation::to_compact_json(to_json(b)),
            R"({"createdAt":"1700000000000","configBackup":null,"authBackup":")" + *b.auth_backup +
                "\"}");
}

TEST_F(Backups, RuntimeFileExtensionDotsAndMissingSource) {
  fs::create_directories(dir());
  write_file(home_.root() / "src.toml", "x");
  EXPECT_EQ(backup_runtime_file(dir(), home_.root() / "src.toml", "config", "S", ".toml"),
            (dir() / "config-S.toml").string());
  EXPECT_EQ(backup_runtime_file(dir(), home_.root() / "src.toml", "config", "T", "toml"),
            (dir() / "config-T.toml").string());
  EXPECT_EQ(backup_runtime_file(dir(), home_.root() / "absent.toml", "config", "U", "toml"),
            std::nullopt);
  // A destination that does not exist is not created: the copy fails.
  EXPECT_EQ(backup_runtime_file(dir() / "nope", home_.root() / "src.toml", "config", "V", "toml"),
            std::nullopt);
  EXPECT_EQ(names(dir()), (std::vector<std::string>{"config-S.toml", "config-T.toml"}));
  // Told apart for the callers that must: nothing to copy, and a failed copy.
  auto absent = try_backup_runtime_file(dir(), home_.root() / "absent.toml", "config", "U", "toml");
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_EQ(*absent, std::nullopt);
  auto failed =
      try_backup_runtime_file(dir() / "nope", home_.root() / "src.toml", "config", "V", "toml");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("备份 " + (home_.root() / "src.toml").string() + " 到 " +
                                     (dir() / "nope" / "config-V.toml").string() + " 失败: ",
                                 0),
            0u)
      << failed.error();
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos);
}

// More switches in one second than copies are kept: the newest stay, and
// the list shows them newest first.
TEST_F(Backups, MoreThanTwentyCopiesInOneSecondKeepTheNewest) {
  foundation::ScopedClock clock([] { return kT0 + 400; });
  const std::string st = foundation::backup_stamp(kT0);
  for (int i = 1; i <= 25; ++i) {
    write_file(home_.data_dir() / "profiles.json", "switch " + std::to_string(i));
    auto_backup_configs();
  }
  std::vector<std::string> kept;
  for (const auto& e : list_config_backups()) kept.push_back(read_file(dir() / e.name));
  std::vector<std::string> newest;
  for (int i = 25; i > 25 - static_cast<int>(kBackupsPerPrefix); --i)
    newest.push_back("switch " + std::to_string(i));
  EXPECT_EQ(kept, newest);
  EXPECT_EQ(read_file(dir() / ("profiles-" + st + "-25.json")), "switch 25");
}

// A clock a year ahead stamped twenty copies; once it is back, the copies of
// the switches since are kept and listed first, the year-ahead ones go.
TEST_F(Backups, AfterTheClockComesBackTheLastSwitchesAreKept) {
  constexpr std::uint64_t kYear = 365ULL * 86'400'000;
  std::uint64_t now = kT0 + kYear;
  foundation::ScopedClock clock([&now] { return now; });
  for (int i = 0; i < 20; ++i, now += 1000) {
    write_file(home_.data_dir() / "profiles.json", "ahead " + std::to_string(i));
    auto_backup_configs();
  }
  now = kT0;
  for (int i = 0; i < 5; ++i, now += 1000) {
    write_file(home_.data_dir() / "profiles.json", "back " + std::to_string(i));
    auto_backup_configs();
  }
  std::vector<std::string> listed;
  for (const auto& e : list_config_backups()) listed.push_back(read_file(dir() / e.name));
  ASSERT_EQ(listed.size(), kBackupsPerPrefix);
  const std::vector<std::string> first(listed.begin(), listed.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{"back 4", "back 3", "back 2", "back 1", "back 0"}));
  EXPECT_EQ(listed[5], "ahead 19") << "the ahead copies follow, newest of them first";
  EXPECT_EQ(listed.back(), "ahead 5") << "the oldest ahead copies made room";
}

TEST_F(Backups, PruneKeepsTheTwentyNewestPerPrefix) {
  struct Case {
    const char* what;
    int copies;
    bool with_runtime_folder;
    std::size_t left;
    bool oldest_survives;
  } cases[] = {
      {"twenty: nothing deleted", 20, false, 20, true},
      {"twenty-one: the smallest name goes", 21, false, 20, false},
      {"a folder of the prefix counts and stays", 21, true, 20, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    make_copies("codex", c.copies, "{}");
    make_copies("profiles", 3, "{}");  // another prefix is not counted
    if (c.with_runtime_folder) fs::create_directories(dir() / "codex-runtime");
    prune_backups(dir(), "codex");
    std::size_t left = 0;
    for (const auto& n : names(dir())) left += n.rfind("codex-", 0) == 0;
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(fs::exists(dir() / ("codex-" + foundation::backup_stamp(kT0) + ".json")),
              c.oldest_survives)
        << c.what;
    if (c.with_runtime_folder) {
      EXPECT_TRUE(fs::is_directory(dir() / "codex-runtime")) << c.what;
      EXPECT_FALSE(fs::exists(dir() / ("codex-" + foundation::backup_stamp(kT0 + 1000) + ".json")))
          << c.what;
    }
    EXPECT_EQ(names(dir()).size(), left + 3) << c.what;
  }
}

TEST_F(Backups, ListShowsStoreCopiesNewestFirst) {
  EXPECT_TRUE(list_config_backups().empty());
  fs::create_directories(dir() / "codex-runtime");
  fs::create_directories(dir() / "grok-runtime");
  write_file(dir() / "codex-runtime" / "auth-20240101-000000.json", "{}");
  write_file(dir() / "profiles-20240101-000000.txt", "x");
  EXPECT_TRUE(list_config_backups().empty());

  write_file(dir() / "profiles-20240101-000000.json", "{}");
  write_file(dir() / "gemini-20240102-000000.json.json", "{}");
  write_file(dir() / "codex-20240101-000000.json", "{}");
  write_file(dir() / "unknown-20250101-000000.json", "{}");
  write_file(dir() / "grok-20240101-000000-2.json", "{}");
  const auto list = list_config_backups();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "gemini-20240102-000000.json.json");
  EXPECT_EQ(list[0].kind, "gemini");
  EXPECT_EQ(list[0].stamp, "20240102-000000");
  EXPECT_EQ(list[1].stamp, "20240101-000000-2");  // a longer stamp sorts before its prefix
  EXPECT_EQ(list[1].kind, "grok");
  EXPECT_EQ(list[2].stamp, "20240101-000000");
  EXPECT_EQ(list[3].stamp, "20240101-000000");
  EXPECT_EQ(
      foundation::to_compact_json(to_json(list[0])),
      R"({"name":"gemini-20240102-000000.json.json","kind":"gemini","stamp":"20240102-000000",)"
      R"("activeProfileId":null,"activeProfileName":null})");
}

// Each row names the profile its copy marks active, so a user can tell what a
// restore brings back; a copy that marks none, or does not read, names none.
TEST_F(Backups, ListNamesTheProfileActiveInEachCopy) {
  fs::create_directories(dir());
  struct Case {
    const char* file;
    std::string body;
    const char* id;
    const char* name;
  } cases[] = {
      {"gemini-20240101-000001.json",
       R"({"profiles":[{"id":"a","name":"A","isActive":false},{"id":"b","name":"B","isActive":true}]})",
       "b", "B"},
      {"profiles-20240101-000002.json",
       "\xEF\xBB\xBF[{\"id\":\"c\",\"name\":\"C\",\"isActive\":true}]", "c", "C"},
      {"codex-20240101-000003.json", R"({"profiles":[{"id":"d","name":"D","isActive":false}]})", "",
       ""},
      {"grok-20240101-000004.json", "{not json", "", ""},
      {"opencode-20240101-000005.json", R"({"profiles":[{"id":7,"isActive":true}]})", "", ""},
  };
  for (const Case& c : cases) write_file(dir() / c.file, c.body);
  const auto list = list_config_backups();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto row =
        std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == c.file; });
    ASSERT_NE(row, list.end());
    EXPECT_EQ(row->active_id, c.id);
    EXPECT_EQ(row->active_name, c.name);
  }
}

TEST_F(Backups, RestoreRefusesWithoutTouchingAnything) {
  fs::create_directories(dir());
  write_file(home_.data_dir() / "profiles.json", kClaudeStore);
  write_file(dir() / "notes-20240101-000000.json", "{}");
  write_file(dir() / "profiles-20240101-000000.json", "not json");
  write_file(dir() / "profiles-20240101-000001.json", R"({"profiles":[{"id":"a"}]})");
  write_file(dir() / "codex-20240101-000000.json", R"({"profiles":{}})");
  fs::create_directories(dir() / "profiles-folder");
  struct Case {
    const char* name;
    std::string error_prefix;
  } cases[] = {
      {"..\\profiles.json", "非法的备份名"},
      {"a/b", "非法的备份名"},
      {"profiles-..json", "非法的备份名"},
      {"profiles-20990101-000000.json", "备份文件不存在"},
      {"notes-20240101-000000.json", "无法识别的备份类型"},
      {"profiles-folder", "读取备份失败: "},
      {"profiles-20240101-000000.json", "备份内容无法解析，未覆盖当前配置: "},
      {"profiles-20240101-000001.json", "备份内容无法解析，未覆盖当前配置: missing field"},
      {"codex-20240101-000000.json",
       "备份内容无法解析，未覆盖当前配置: invalid type: map, expected a sequence"},
  };
  const auto before = names(dir());
  for (const auto& c : cases) {
    auto s = restore_config_backup(c.name);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().substr(0, c.error_prefix.size()), c.error_prefix)
        << c.name << ": " << s.error();
    EXPECT_EQ(names(dir()), before) << c.name << ": no safety backup";
    EXPECT_EQ(read_file(home_.data_dir() / "profiles.json"), kClaudeStore) << c.name;
  }
}

TEST_F(Backups, RestoreUsesTheStoreCheckOfItsKind) {
  fs::create_directories(dir());
  write_file(dir() / "grok-20240101-000000.json", kOtherStore);
  set_backup_store_check_for_tests(
      "grok", [](std::string_view) -> Status { return Err("struct GrokProfile"); });
  auto s = restore_config_backup("grok-20240101-000000.json");
  set_backup_store_check_for_tests("grok", {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "备份内容无法解析，未覆盖当前配置: struct GrokProfile");
  EXPECT_FALSE(fs::exists(home_.data_dir() / "grok_profiles.json"));
  EXPECT_TRUE(restore_config_backup("grok-20240101-000000.json").ok());
  EXPECT_EQ(read_file(home_.data_dir() / "grok_profiles.json"), kOtherStore);
}

TEST_F(Backups, RestoreOfTheOldestOfTwentyPutsItsBytesBack) {
  const std::string chosen_body = R"({"profiles":[]} )";
  make_copies("profiles", 20, R"({"profiles":[]})");
  const std::string oldest = "profiles-" + foundation::backup_stamp(kT0) + ".json";
  write_file(dir() / oldest, chosen_body);
  write_file(home_.data_dir() / "profiles.json", "current store");
  std::atomic<int> refreshed{0};
  const std::function<void()> refresh = [&] { ++refreshed; };

  // Refused restores leave the store and the tray alone.
  EXPECT_EQ(restore_config_backup("../" + oldest, refresh).error(), "非法的备份名");
  EXPECT_EQ(restore_config_backup("profiles-none.json", refresh).error(), "备份文件不存在");
  EXPECT_EQ(refreshed.load(), 0);

  foundation::ScopedClock clock([] { return kT0 + 3'600'000; });
  auto s = restore_config_backup(oldest, refresh);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(home_.data_dir() / "profiles.json"), chosen_body);
  EXPECT_EQ(refreshed.load(), 1);
  // The safety copy holds the replaced store; the chosen copy was kept out of
  // the prune, the next oldest went instead.
  const std::string safety = "profiles-" + foundation::backup_stamp(kT0 + 3'600'000) + ".json";
  EXPECT_EQ(read_file(dir() / safety), "current store");
  EXPECT_TRUE(fs::exists(dir() / oldest));
  EXPECT_FALSE(fs::exists(dir() / ("profiles-" + foundation::backup_stamp(kT0 + 1000) + ".json")));
}

TEST_F(Backups, RestoreOfThisSecondsBackupIsNotOverwrittenFirst) {
  foundation::ScopedClock clock([] { return kT0; });
  const std::string name = "profiles-" + foundation::backup_stamp(kT0) + ".json";
  make_copies("profiles", 1, R"({"profiles":[]})");
  write_file(home_.data_dir() / "profiles.json", R"({"profiles":[],"x":1})");
  ASSERT_TRUE(restore_config_backup(name).ok());
  EXPECT_EQ(read_file(home_.data_dir() / "profiles.json"), R"({"profiles":[]})");
}

}  // namespace
}  // namespace lumenhold::profiles
