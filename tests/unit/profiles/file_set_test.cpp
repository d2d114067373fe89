/*
 * Records files, folders and user environment variables in a snapshot, changes them as a switch
 * would, then checks that restoring undoes the changes. Absence is part of the recorded state:
 * what did not exist at recording must be gone afterwards. Restoring carries on past an error and
 * joins the failures into one message. The snapshot has to be taken before the first change.
 */
#include "profiles/file_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "foundation/data_dir.h"
#include "platform/user_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class FileSet : public ::testing::Test {
 protected:
  void SetUp() override { foundation::reset_data_dir_for_tests(); }
  testing::TempHome home_;
};

TEST_F(FileSet, RestoreFileDeletesQuietlyWhenAlreadyGone) {
  EXPECT_TRUE(restore_file(home_.home() / "absent.json", std::nullopt).ok());
  // The inner folder keeps "full" from being empty, so the removal fails and the error path runs.
  fs::create_directories(home_.home() / "full/inner");
  auto r = restore_file(home_.home() / "full", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().rfind("清理切换新建的配置 " + (home_.home() / "full").string() + " 失败: ", 0), 0u);
}

TEST_F(FileSet, TakeThenRestorePutsBytesModesVariablesAndAbsenceBack) {
  const fs::path kept = home_.home() / "tool/config.toml";
  const fs::path made = home_.home() / "tool/new.json";
  const fs::path folder = home_.home() / "tool/skill";
  write_file(kept, std::string("a\0b\n", 4));
  ::chmod(kept.c_str(), 0640);
  ASSERT_TRUE(platform::set_user_env_var("LH_TEST_SET", "before").ok());

  FileSetSnapshot s;
  ASSERT_TRUE(s.record_file(kept).ok());
  ASSERT_TRUE(s.record_file(made).ok());
  // Recorded while still missing, so restoring removes the whole folder, including the SKILL.md
  // written into it below.
  s.record_folder(folder);
  s.record_variable("LH_TEST_SET");
  s.record_variable("LH_TEST_UNSET");
  EXPECT_EQ(s.files[0].mode, 0640u);
  // No bytes means the file was absent, which differs from an empty file.
  EXPECT_EQ(s.files[1].bytes, std::nullopt);
  EXPECT_EQ(s.absent_folders, std::vector<std::string>{folder.string()});

  // What a switch might do.
  write_file(kept, "switched");
  ::chmod(kept.c_str(), 0600);
  write_file(made, "new");
  write_file(folder / "SKILL.md", "skill");
  ASSERT_TRUE(platform::set_user_env_var("LH_TEST_SET", "after").ok());
  ASSERT_TRUE(platform::set_user_env_var("LH_TEST_UNSET", "after").ok());

  ASSERT_TRUE(restore_file_set(s).ok());
  EXPECT_EQ(read_file(kept), std::string("a\0b\n", 4));
  EXPECT_EQ(testing::file_mode(kept), 0640u);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(platform::read_user_env_var("LH_TEST_SET"), "before");
  EXPECT_EQ(platform::read_user_env_var("LH_TEST_UNSET"), std::nullopt);
}

TEST_F(FileSet, RestoreReportsEveryFailureAndStillRestoresTheRest) {
  write_file(home_.home() / "blocker", "a file where a folder should be");
  FileSetSnapshot s;
  s.variables.push_back({"LH_BAD", std::string("x\0y", 3)});
  s.files.push_back({(home_.home() / "blocker/a.json").string(), "a", std::nullopt});
  // Sits between two failing files to prove that a failure does not stop the entries after it.
  s.files.push_back({(home_.home() / "ok.json").string(), "ok", std::nullopt});
  s.files.push_back({(home_.home() / "blocker/b.json").string(), "b", std::nullopt});
  auto r = restore_file_set(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("LH_BAD: ", 0), 0u) << r.error();
  // Counts the joined messages: two "; " separators make three parts, one for LH_BAD and one each
  // for a.json and b.json.
  std::size_t parts = 1;
  for (std::size_t at = r.error().find("; "); at != std::string::npos;
       at = r.error().find("; ", at + 2))
    ++parts;
  EXPECT_EQ(parts, 3u) << r.error();
  EXPECT_EQ(read_file(home_.home() / "ok.json"), "ok");
}

}  // namespace
}  // namespace lumenhold::profiles
