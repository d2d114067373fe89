/*
 * Exercises opening, inspecting, locking and reading files against real nodes in a temporary home.
 * The early tests pin down the plain handle: its options, its lock and its short reads. The table
 * tests then hand files, links, folders, FIFOs, sockets and devices to the two opens that accept
 * regular files only; there an expected errno of -1 stands for success and 0 for a node refused
 * because of its kind. The last test puts a FIFO where other readers look for their file and
 * expects the same refusal text to come through them.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/memory.h"
#include "platform/user_env.h"
#include "unit/support/odd_files.h"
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
  // The mask asks only that the requested bits are present. A common umask such as 022 takes
  // nothing away from 0640, so the mode passed to the open should arrive whole.
  EXPECT_EQ(file_mode(home.root() / "new.txt") & 0640, 0640u);

  auto appended = FileHandle::open(file, {.read = false, .write = true, .append = true});
  ASSERT_TRUE(appended);
  ASSERT_TRUE(appended->write_all("+more"));
  // The refused exclusive open left "old" in place, so the result shows both that appending starts
  // at the end and that it does not truncate.
  EXPECT_EQ(read_file(file), "old+more");

  auto missing = FileHandle::open(home.root() / "none", {});
  ASSERT_FALSE(missing);
  // The error text carries the errno as a number; 2 is ENOENT on Linux.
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
  // `file_status` goes through the link and so reports the target's inode, while `link_status`
  // above describes the link itself.
  EXPECT_EQ(file_status(home.root() / "l")->inode, st->inode);

  int err = 0;
  EXPECT_FALSE(file_status(home.root() / "none", &err));
  EXPECT_EQ(err, ENOENT);

  auto opened = FileHandle::open(file, {});
  ASSERT_TRUE(opened);
  // A handle's own status must agree with the lookup by path, which lets a caller tell whether
  // both mean the same file.
  EXPECT_EQ(opened->status()->inode, st->inode);
  // Zero-filled and longer than what is read, so the bytes are already terminated when they are
  // turned into a string below.
  char buf[8] = {};
  // Eight bytes are asked for from offset 2 of a five-byte file: the read stops at the end and
  // reports 5 - 2 = 3, not an error.
  EXPECT_EQ(*opened->read_at(2, buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf), "345");
}

TEST(FileHandle, LockIsExclusiveUntilClosed) {
  testing::TempHome home;
  const fs::path file = home.root() / "lock";
  const OpenOptions options{.write = true, .create = true};
  // Two separate opens in one process must compete for the lock. Classic POSIX record locks belong
  // to the process and would let both succeed, so the lock has to belong to the open file.
  auto first = FileHandle::open(file, options);
  auto second = FileHandle::open(file, options);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first->try_lock());
  // The dereference matters: a lock held elsewhere is a successful call that answers false, not an
  // error.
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

TEST(FileHandle, RegularFileOpenRefusesWhatIsNotAFile) {
  testing::TempHome home;
  const fs::path file = home.root() / "a.txt";
  const fs::path fifo = home.root() / "fifo";
  const fs::path socket = home.root() / "socket";
  const fs::path device = home.root() / "null";
  write_file(file, "bytes");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // `make_odd_file` returns nullopt when the node was made and otherwise the reason it could not
  // be.
  ASSERT_EQ(testing::make_odd_file(socket, testing::OddFile::kSocket), std::nullopt);
  // Making a device node usually needs privileges, so a failure here is kept as a reason instead
  // of failing the test. The device row is passed over and the reason is reported at the end.
  const auto no_device = testing::make_odd_file(device, testing::OddFile::kDevice);
  fs::create_symlink(fifo, home.root() / "to-fifo");
  fs::create_symlink(socket, home.root() / "to-socket");
  fs::create_symlink(file, home.root() / "to-file");
  struct Case {
    fs::path path;
    bool follow_links;
    int err;            // -1: opened
    const char* error;  // part of the text
  };
  // A link is followed only when the row says so; otherwise it gives ELOOP, even though its target
  // is a good file. A folder needs a check of its own, because Linux lets a folder be opened for
  // reading.
  const Case cases[] = {
      {file, true, -1, ""},
      {home.root() / "to-file", true, -1, ""},
      {home.root() / "to-file", false, ELOOP, "(os error 40)"},
      {home.root() / "none", true, ENOENT, "(os error 2)"},
      {home.root(), true, EISDIR, "(os error 21)"},
      // Nothing writes to it: a blocking open would never return.
      {fifo, true, 0, "不是普通文件"},
      {home.root() / "to-fifo", true, 0, "不是普通文件"},
      // Its open fails ("No such device or address"): still no file.
      {socket, true, 0, "不是普通文件"},
      {home.root() / "to-socket", true, 0, "不是普通文件"},
      {device, true, 0, "不是普通文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (c.path == device && no_device) continue;
    // A value no row expects, so the checks below prove that `err` is written in every outcome,
    // including set to 0 on success.
    int err = 12345;
    auto opened = open_regular_file(c.path, &err, c.follow_links);
    if (c.err < 0) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(err, 0);
      continue;
    }
    ASSERT_FALSE(opened);
    // For the FIFO, socket and device rows this is 0: the refusal is about the kind of node, and
    // whatever errno an attempted open gave must not show through.
    EXPECT_EQ(err, c.err);
    EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
  }
  auto bytes = read_regular_file(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "bytes");
  EXPECT_EQ(read_regular_file(fifo).error(), "不是普通文件");
  EXPECT_EQ(read_regular_file(socket).error(), "不是普通文件");
  // Skipping comes last so that every other row has already been checked; an earlier skip would
  // leave the test at once.
  if (no_device) GTEST_SKIP() << "the other cases passed; " << *no_device;
}

TEST(FileHandle, OpenToWriteRefusesWhatIsNotAFileAndFollowsNoLink) {
  testing::TempHome home;
  const fs::path file = home.root() / "a.txt";
  const fs::path fifo = home.root() / "fifo";
  // Two FIFOs cover two paths. Without a reader, a non-blocking open for writing fails by itself;
  // with one it succeeds, and only a look at the opened node can refuse it.
  const fs::path read_fifo = home.root() / "read-fifo";
  const fs::path socket = home.root() / "socket";
  const fs::path device = home.root() / "null";
  write_file(file, "bytes");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(read_fifo.c_str(), 0600), 0);
  ASSERT_EQ(testing::make_odd_file(socket, testing::OddFile::kSocket), std::nullopt);
  const auto no_device = testing::make_odd_file(device, testing::OddFile::kDevice);
  // A reader on the other end: a blocking open would succeed and then write
  // the line into whatever reads it.
  const int reader = ::open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fs::create_symlink(file, home.root() / "to-file");
  // The target's folder does not exist, so ELOOP here shows that the link itself was refused;
  // following it would give ENOENT instead.
  fs::create_symlink(home.root() / "nowhere/x.log", home.root() / "dangling");
  struct Case {
    fs::path path;
    int err;            // -1: opened
    const char* error;  // part of the text
  };
  const Case cases[] = {
      {home.root() / "new.log", -1, ""},
      {file, -1, ""},
      {fifo, 0, "不是普通文件"},
      {read_fifo, 0, "不是普通文件"},
      {socket, 0, "不是普通文件"},
      {device, 0, "不是普通文件"},
      {home.root(), EISDIR, "(os error 21)"},
      {home.root() / "to-file", ELOOP, "(os error 40)"},
      {home.root() / "dangling", ELOOP, "(os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (c.path == device && no_device) continue;
    int err = 12345;
    // `create` is not named, yet new.log must come into being: this open creates by default, and
    // the checks at the end turn that off explicitly.
    auto opened = open_regular_file_to_write(c.path, {.truncate = true, .mode = 0640}, &err);
    if (c.err < 0) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(err, 0);
      ASSERT_TRUE(opened->write_all("new"));
      // For a.txt this also proves the truncation: writing "new" over "bytes" without it would
      // leave "newes".
      EXPECT_EQ(read_file(c.path), "new");
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(err, c.err);
    EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
  }
  ::close(reader);
  // The whole permission mask is compared here, so extra bits would fail as well as missing ones.
  EXPECT_EQ(file_mode(home.root() / "new.log") & 0777, 0640u);
  EXPECT_EQ(read_file(file), "new");  // through its own name, not the link
  EXPECT_FALSE(fs::exists(home.root() / "nowhere"));

  // Appending keeps what is there; an exclusive open refuses it.
  auto appended = open_regular_file_to_write(file, {.create = false, .append = true});
  ASSERT_TRUE(appended) << appended.error();
  ASSERT_TRUE(appended->write_all("+more"));
  EXPECT_EQ(read_file(file), "new+more");
  EXPECT_FALSE(open_regular_file_to_write(file, {.exclusive = true}));
  // With creation off, a name that is not there is an error rather than a new empty file.
  EXPECT_FALSE(open_regular_file_to_write(home.root() / "absent", {.create = false}));
  if (no_device) GTEST_SKIP() << "the other cases passed; " << *no_device;
}

// Each reader of a file the program does not own goes through that open: a
// FIFO in the file's place is refused at once.
TEST(FileHandle, OutsideFileReadersRefuseAFifo) {
  testing::TempHome home;
  // The assertion inside needs a function returning void, and when it fails it leaves only this
  // lambda, not the test.
  const auto fifo_at = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  fifo_at(*user_env_store_path());
  // The reader returns a plain optional, so a refused store looks the same as a variable that is
  // not set. The setter below is where the cause can be seen.
  EXPECT_EQ(read_user_env_var("LH_TEST_VAR"), std::nullopt);
  auto set = set_user_env_var("LH_TEST_VAR", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "不是普通文件");

  fifo_at(*autostart_entry_path());
  auto entry = read_autostart_entry();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "不是普通文件");

  fifo_at(*credential_key_file_path());
  // Opening the store succeeds even with a FIFO in place of the key file; the refusal appears at
  // the first read.
  auto store = open_key_file_store();
  ASSERT_TRUE(store);
  auto secret = (*store)->read("Lumenhold", "data-encryption-key");
  ASSERT_FALSE(secret);
  // The store wraps the refusal in its own message, hence a search for the tail instead of an
  // exact match.
  EXPECT_NE(secret.error().find("不可用: 不是普通文件"), std::string::npos) << secret.error();

  fifo_at(home.root() / "cache.json");
  auto mapped = MappedFile::open(home.root() / "cache.json");
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error(), "不是普通文件");
}

}  // namespace
}  // namespace lumenhold::platform
