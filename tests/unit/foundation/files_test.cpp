#include "foundation/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, ReplacesAndKeepsTheOldMode) {
  testing::TempHome home;
  const fs::path p = home.root() / "a.json";
  testing::write_file(p, "old");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(p, "new").ok());
  EXPECT_EQ(testing::read_file(p), "new");
  EXPECT_EQ(testing::file_mode(p), 0640u);
  EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"a.json", "home", "run", "tmp"}));
}

TEST(WriteFileAtomic, NewSecretFileIs0600) {
  testing::TempHome home;
  const fs::path secret = home.root() / "secret.json";
  const fs::path plain = home.root() / "plain.json";
  ASSERT_TRUE(write_file_atomic(secret, "k", Secrecy::kSecret).ok());
  ASSERT_TRUE(write_file_atomic(plain, "p").ok());
  EXPECT_EQ(testing::file_mode(secret), 0600u);
  EXPECT_EQ(testing::file_mode(plain), 0644u);

  ::chmod(secret.c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(secret, "k2", Secrecy::kSecret).ok());
  EXPECT_EQ(testing::file_mode(secret), 0600u) << "a secret never stays readable by others";
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTempFile) {
  testing::TempHome home;
  const fs::path target = home.root() / "dir";
  fs::create_directories(target / "inside");
  auto r = write_file_atomic(target, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("原子替换文件失败: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"dir", "home", "run", "tmp"}));
}

TEST(WriteFileAtomic, MissingFolderFailsAtTheTemporaryWrite) {
  testing::TempHome home;
  auto r = write_file_atomic(home.root() / "nope/a.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入临时文件失败: No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, PathWithoutFileName) {
  auto r = write_file_atomic("/tmp/..", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "非法的文件路径: /tmp/..");
}

TEST(ReadTextFile, RefusesInvalidUtf8) {
  testing::TempHome home;
  const fs::path p = home.root() / "bad.txt";
  testing::write_file(p, "ok \xff bad");
  EXPECT_FALSE(read_text_file(p).ok());
  EXPECT_EQ(to_valid_utf8("a\xff"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lumenhold::foundation
