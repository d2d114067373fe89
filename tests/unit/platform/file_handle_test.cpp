#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unit/support/temp_home.h"

namespace lumenhold::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file;
using testing::write_file;

TEST(FileHandle, OpenOptionsMeanWhatTheySay) {
  testing::TempHome home;
  const fs::path file = home.root() / "a.txt";
  const fs::path link = home.root() / "link";
  write_file(file, "old");
  fs::create_symlink(file, link);

  // Exclusive creation refuses an existing file and leaves it alone.
  EXPECT_FALSE(FileHandle::open(file, {.write = true, .create = true, .exclusive = true}));
  EXPECT_EQ(read_file(file), "old");
  // Not following links refuses the link, following reaches its target.
  EXPECT_FALSE(FileHandle::open(link, {.follow_links = false}));
  EXPECT_TRUE(FileHandle::open(link, {}));

  auto out = FileHandle::open(
      home.root() / "new.txt",
      {.read = false, .write = true, .create = true, .truncate = true, .mode = 0640});
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->write_all("hello"));
  ASSERT_TRUE(out->sync());
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_file(home.root() / "new.txt"), "hello");
  EXPECT_EQ(file_mode(home.root() / "new.txt") & 0640, 0640u);

  auto appended = FileHandle::open(file, {.read = false, .write = true, .append = true});
  ASSERT_TRUE(appended);
  ASSERT_TRUE(appended->write_all("+more"));
  EXPECT_EQ(read_file(file), "old+more");

  auto missing = FileHandle::open(home.root() / "none", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(FileHandle, StatusTellsKindSizeAndIdentity) {
  testing::TempHome home;
  const fs::path file = home.root() / "f";
  write_file(file, "12345");
  fs::create_symlink(file, home.root() / "l");

  const auto st = file_status(file);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular());
  EXPECT_EQ(st->size, 5u);
  EXPECT_GT(st->modified_nanos, 0);
  EXPECT_TRUE(file_status(home.root())->directory());
  EXPECT_TRUE(link_status(home.root() / "l")->symlink());
  EXPECT_EQ(file_status(home.root() / "l")->inode, st->inode);

  int err = 0;
  EXPECT_FALSE(file_status(home.root() / "none", &err));
  EXPECT_EQ(err, ENOENT);

  auto opened = FileHandle::open(file, {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status()->inode, st->inode);
  char buf[8] = {};
  EXPECT_EQ(*opened->read_at(2, buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf), "345");
}

TEST(FileHandle, LockIsExclusiveUntilClosed) {
  testing::TempHome home;
  const fs::path file = home.root() / "lock";
  const OpenOptions options{.write = true, .create = true};
  auto first = FileHandle::open(file, options);
  auto second = FileHandle::open(file, options);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first->try_lock());
  EXPECT_FALSE(*second->try_lock());
  ASSERT_TRUE(first->close());
  EXPECT_TRUE(*second->try_lock());
}

TEST(FileHandle, PrivateFolderIsNewAndPrivate) {
  testing::TempHome home;
  const fs::path dir = home.root() / "staging";
  ASSERT_TRUE(create_private_folder(dir));
  EXPECT_EQ(file_mode(dir) & 0777, 0700u);
  EXPECT_FALSE(create_private_folder(dir));  // never an existing one
}

TEST(FileHandle, ExecutableFilesOnly) {
  testing::TempHome home;
  const fs::path tool = home.root() / "tool";
  write_file(tool, "#!/bin/sh\n");
  EXPECT_FALSE(is_executable_file(tool));
  fs::permissions(tool, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(is_executable_file(tool));
  EXPECT_FALSE(is_executable_file(home.root()));  // a folder is searchable, not runnable
}

}  // namespace
}  // namespace lumenhold::platform
