/*
 * Tests the file behind a store: how a load is classified, what a save may replace, and which lock
 * is held meanwhile. The central rule is that a save never destroys content it could not
 * understand. A damaged file is moved aside first, while a file that could not be read at all
 * blocks the save. Failures are injected through the store's test hooks or provoked with links and
 * a write limit, and each test then looks at the folder itself, because a leftover or vanished
 * file matters as much as the returned status. A temporary home has to be set up, and the data
 * folder reset, before the store is made.
 */
#include "foundation/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/json.h"
#include "unit/support/temp_home.h"
#include "unit/support/write_limit.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;

struct Doc {
  std::vector<std::string> names;
};

// A store whose strict reading wants {"names": [texts]}.
TypedStore<Doc> make_store() {
  // The store gets a reading function, which also decides whether existing bytes count as damaged,
  // and a writing function. Both return a Result, so a refusal is an ordinary value and not an
  // exception.
  return TypedStore<Doc>(
      "doc.json",
      [](std::string_view text) -> Result<Doc> {
        auto j = parse_ordered_json(text);
        if (!j) return std::move(j).take_error();
        // The order of the three tests matters: contains guards the subscript, which on a
        // non-const object would insert a null member for an absent key.
        if (!j->is_object() || !j->contains("names") || !(*j)["names"].is_array())
          return Err(invalid_type_error(*j, "struct Doc"));
        Doc d;
        for (const auto& n : (*j)["names"]) {
          // Checked before get, which would throw for a value that is not a string.
          if (!n.is_string()) return Err("names must be texts");
          d.names.push_back(n.get<std::string>());
        }
        return d;
      },
      [](const Doc& d) -> Result<std::string> {
        OrderedJson j;
        j["names"] = d.names;
        return to_pretty_json(j);
      },
      Secrecy::kSecret);
}

TEST(StoreFile, LoadTellsTheCasesApart) {
  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file
    LoadState state;
    std::size_t names;
  } cases[] = {
      {"absent", nullptr, LoadState::kAbsent, 0},
      {"good", R"({"names": ["a", "b"]})", LoadState::kParsed, 2},
      {"damaged", R"({"names": ["a")", LoadState::kUnreadable, 0},
      {"byte-order mark skipped", "\xEF\xBB\xBF{\"names\": [\"a\"]}", LoadState::kParsed, 1},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{\"names\": []}", LoadState::kUnreadable,
       0},
      {"wrong shape", R"([1, 2])", LoadState::kUnreadable, 0},
      {"invalid UTF-8", "{\"names\": [\"\xff\"]}", LoadState::kUnreadable, 0},
  };
  for (const auto& c : cases) {
    // A fresh home for each row keeps the file of one row from turning the next one, such as
    // "absent", into another case.
    testing::TempHome home;
    reset_data_dir_for_tests();
    auto store = make_store();
    if (c.bytes) testing::write_file(store.path(), c.bytes);
    auto loaded = store.load();
    EXPECT_EQ(loaded.state, c.state) << c.what;
    // The damaged row has a complete "a" before the text breaks off, yet no name is expected: a
    // failed load hands out an empty value, not a partial one.
    EXPECT_EQ(loaded.value.names.size(), c.names) << c.what;
    EXPECT_EQ(loaded.error.empty(), c.state != LoadState::kUnreadable) << c.what;
  }
}

TEST(StoreFile, OnlyNotFoundMeansAbsent) {
  // Whatever else the file system answers about the path, the store is
  // unreadable and a save leaves the path alone.
  for (const int err : {EIO, EACCES, ELOOP, ENAMETOOLONG, EOVERFLOW}) {
    testing::TempHome home;
    reset_data_dir_for_tests();
    auto store = make_store();
    // The same answer is tried without and with a file, since in both cases the store cannot know
    // what is there. The save must neither create the file in the first round nor replace it in
    // the second.
    for (const bool file_there : {false, true}) {
      if (file_there) testing::write_file(store.path(), R"({"names": ["a"]})");
      store.file().inject_query_failure_for_tests(err);
      auto loaded = store.load();
      EXPECT_EQ(loaded.state, LoadState::kUnreadable) << err;
      EXPECT_TRUE(loaded.read_failed) << err;
      EXPECT_EQ(loaded.error, os_error_text(err));
      auto saved = store.save(Doc{{"x"}});
      ASSERT_FALSE(saved.ok()) << err;
      EXPECT_EQ(saved.error(), "读取 " + path_text(store.path()) + " 失败: " + os_error_text(err));
      // The hook has to be cleared before looking at the result, or the load below would meet the
      // injected error again.
      store.file().inject_query_failure_for_tests(std::nullopt);
      EXPECT_EQ(fs::exists(store.path()), file_there) << err;
      if (file_there) {
        EXPECT_EQ(store.load().value.names, std::vector<std::string>{"a"}) << err;
      }
    }
    std::size_t entries = 0;
    // Only regular files directly in the folder are counted, so the .locks folder does not disturb
    // the number. The one file is doc.json from the second round.
    for (const auto& e : fs::directory_iterator(home.data_dir()))
      entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "nothing moved aside or left behind";
  }
  testing::TempHome home;
  reset_data_dir_for_tests();
  auto store = make_store();
  // For contrast, a path that really does not exist is an ordinary absent store, with no read
  // failure noted.
  auto loaded = store.load();
  EXPECT_EQ(loaded.state, LoadState::kAbsent);
  EXPECT_FALSE(loaded.read_failed);
}

TEST(StoreFile, AReadThatFailsIsNotDamageAndNothingReplacesTheFile) {
  // Too many open files or an I/O error while the file is there: the load is
  // unreadable, and no save moves the intact file aside or replaces it with
  // what that load gave, even when the next read would work again.
  struct Case {
    const char* what;
    int err;
    int times;  // reads that fail; -1: all
  };
  const std::vector<Case> cases = {
      {"too many open files, once", EMFILE, 1},
      {"too many open files, lasting", EMFILE, -1},
      {"an I/O error, once", EIO, 1},
      {"an I/O error, lasting", EIO, -1},
  };
  const std::string intact = R"({"names": ["a", "b", "c"]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    reset_data_dir_for_tests();
    auto store = make_store();
    testing::write_file(store.path(), intact);
    // With a count of 1 the load uses up the failure and a read during the save would work. The
    // save must still refuse, so the store has to remember that its last load failed.
    store.file().inject_read_failure_for_tests(c.err, c.times);
    auto loaded = store.load();
    EXPECT_EQ(loaded.state, LoadState::kUnreadable);
    EXPECT_TRUE(loaded.read_failed);
    EXPECT_EQ(loaded.error, os_error_text(c.err));
    // This is what a caller does: load, change, save. The failed load gave no names, so writing
    // this back would turn three names into the single "newest".
    Doc newest = loaded.value;
    newest.names.push_back("newest");
    auto saved = store.save(newest);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "读取 " + path_text(store.path()) + " 失败: " + os_error_text(c.err));
    // Removes the lasting failure, so that the load further down can succeed and lift the refusal.
    store.file().inject_read_failure_for_tests(std::nullopt);
    EXPECT_EQ(testing::read_file(store.path()), intact);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(home.data_dir()))
      entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "nothing moved aside";
    // Read again whole, the store takes changes as before.
    Doc again = store.load().value;
    ASSERT_EQ(again.names.size(), 3u);
    again.names.push_back("d");
    ASSERT_TRUE(store.save(again).ok());
    EXPECT_EQ(store.load().value.names.size(), 4u);
  }
  // A file read whole but not UTF-8 is damage: moved aside, as before.
  testing::TempHome home;
  reset_data_dir_for_tests();
  auto store = make_store();
  testing::write_file(store.path(), "{\"names\": [\"\xff\"]}");
  // The bytes were read, they just do not fit. That is the line between damage, which a save moves
  // aside, and a failed read, which stops it.
  EXPECT_FALSE(store.load().read_failed);
  ASSERT_TRUE(store.save(Doc{{"x"}}).ok());
  EXPECT_TRUE(store.file().take_moved_aside().has_value());
}

TEST(StoreFile, SaveMovesAnUnreadableFileAsideFirst) {
  testing::TempHome home;
  reset_data_dir_for_tests();
  // The name of the file kept aside contains the time, so the clock is fixed. The value is in
  // milliseconds: 1767196800 seconds is 2025-12-31 16:00:00 in UTC and midnight of 2026-01-01 at
  // UTC+8, which is the time expected in the name.
  ScopedClock fixed([] { return std::uint64_t{1767196800000ULL}; });
  auto store = make_store();
  testing::write_file(store.path(), "{broken");
  ASSERT_EQ(store.load().state, LoadState::kUnreadable);

  ASSERT_TRUE(store.save(Doc{{"x"}}).ok());
  const fs::path aside = store.path().string() + ".unreadable-20260101-000000";
  EXPECT_EQ(testing::read_file(aside), "{broken");
  EXPECT_EQ(testing::read_file(store.path()), "{\n  \"names\": [\n    \"x\"\n  ]\n}");
  // The store was made with Secrecy::kSecret, so the new file is readable and writable by its
  // owner only.
  EXPECT_EQ(testing::file_mode(store.path()), 0600u);

  // A second broken file in the same second gets its own name.
  testing::write_file(store.path(), "also broken");
  // There is no load before this save, so the save examines the present file by itself. The clock
  // still stands at the same second, which makes the first name taken and leads to the "-2".
  ASSERT_TRUE(store.save(Doc{}).ok());
  EXPECT_EQ(testing::read_file(aside.string() + "-2"), "also broken");
}

// A file that reads well is replaced without a copy, so repeated saves do not fill the folder.
TEST(StoreFile, GoodFileIsReplacedInPlace) {
  testing::TempHome home;
  reset_data_dir_for_tests();
  auto store = make_store();
  ASSERT_TRUE(store.save(Doc{{"a"}}).ok());
  ASSERT_TRUE(store.save(Doc{{"b"}}).ok());
  auto loaded = store.load();
  ASSERT_EQ(loaded.state, LoadState::kParsed);
  EXPECT_EQ(loaded.value.names, std::vector<std::string>{"b"});
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(home.data_dir()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temp or aside files";
}

TEST(StoreFile, LinkedStoreStaysALinkAndItsDamagedTargetIsKeptBesideIt) {
  testing::TempHome home;
  reset_data_dir_for_tests();
  ScopedClock fixed([] { return std::uint64_t{1767196800000ULL}; });
  auto store = make_store();
  const fs::path dots = home.root() / "dots";
  testing::write_file(dots / "doc.json", "{broken");
  // Nothing has created the data folder so far, and a link cannot be made in a folder that does
  // not exist.
  fs::create_directories(home.data_dir());
  fs::create_symlink(dots / "doc.json", store.path());

  ASSERT_TRUE(store.save(Doc{{"x"}}).ok());
  EXPECT_TRUE(fs::is_symlink(store.path()));
  EXPECT_EQ(testing::read_file(dots / "doc.json"), "{\n  \"names\": [\n    \"x\"\n  ]\n}");
  // The copy lies beside the real file and not beside the link, so moving it aside is a rename
  // within one folder.
  EXPECT_EQ(testing::read_file(dots / "doc.json.unreadable-20260101-000000"), "{broken");
  EXPECT_EQ(store.load().value.names, std::vector<std::string>{"x"});
}

// A save that fails after the damaged file went aside (a full drive) puts it
// back: nothing empty in its place, and a linked store is no link to
// nothing that would refuse every later save. The next save that fits
// keeps it aside as usual.
TEST(StoreFile, ADamagedFileKeptAsideGoesBackWhenTheSaveFails) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a linked store" : "a store in the data folder");
    testing::TempHome home;
    reset_data_dir_for_tests();
    ScopedClock fixed([] { return std::uint64_t{1767196800000ULL}; });
    auto store = make_store();
    // With a link the damaged file lives in another folder, and all checks on content and
    // leftovers look there. Without one both paths are the same.
    const fs::path real = linked ? home.root() / "drive/doc.json" : store.path();
    testing::write_file(real, "{broken");
    fs::create_directories(home.data_dir());
    if (linked) fs::create_symlink(real, store.path());
    ASSERT_EQ(store.load().state, LoadState::kUnreadable);

    const Doc big{{std::string(4096, 'x')}};
    // Declared outside the block because the result is needed after the write limit has ended.
    Status saved = Ok();
    {
      // A limit of 1024 bytes stands in for the full drive: the 4096 letters cannot fit, while
      // moving the damaged file aside writes no content and succeeds. It ends with the block, so
      // the second save below can go through.
      testing::ScopedWriteLimit full(1024);
      saved = store.save(big);
    }
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("File too large"), std::string::npos) << saved.error();
    EXPECT_EQ(testing::read_file(real), "{broken");
    EXPECT_EQ(fs::is_symlink(store.path()), linked);
    EXPECT_TRUE(testing::moved_aside_files(real.parent_path()).empty());
    // The move was undone, so there is no kept file to tell the user about either.
    EXPECT_FALSE(store.file().take_moved_aside().has_value());
    EXPECT_EQ(store.load().state, LoadState::kUnreadable) << "still damaged, not absent";

    ASSERT_TRUE(store.save(big).ok());
    EXPECT_EQ(store.load().value.names, big.names);
    EXPECT_EQ(testing::read_file(real.string() + ".unreadable-20260101-000000"), "{broken");
    EXPECT_EQ(fs::is_symlink(store.path()), linked);
  }
}

// A link whose target is gone may point to a drive that is not mounted. It counts as unreadable
// instead of absent, so the save does not start a new store in its place.
TEST(StoreFile, DanglingLinkIsRefusedNotReplaced) {
  testing::TempHome home;
  reset_data_dir_for_tests();
  auto store = make_store();
  fs::create_directories(home.data_dir());
  const fs::path missing = home.root() / "unplugged/doc.json";
  fs::create_symlink(missing, store.path());
  EXPECT_EQ(store.load().state, LoadState::kUnreadable);
  auto saved = store.save(Doc{{"x"}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "符号链接 " + store.path().string() + " 指向的 " + missing.string() +
                               " 不存在，未写入");
  EXPECT_TRUE(fs::is_symlink(store.path()));
  // The target's folder was not created either; doing so would leave a file hidden under the place
  // where the drive appears later.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// The check function passed to StoreFile runs in the middle of a write, which makes it the place
// to look at the lock from outside.
TEST(StoreFile, WritesHoldTheCrossProcessLock) {
  testing::TempHome home;
  reset_data_dir_for_tests();
  // Another process's view: its own open file description of the lock file.
  bool held_during_write = false;
  const fs::path lock_file = home.data_dir() / ".locks/doc.json.lock";
  auto probe = [&](std::string_view) -> Status {
    // No O_CREAT here: if the write had not made the lock file, opening fails, the flag stays
    // false and the test reports it.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      // A flock belongs to the open file description, so this second one conflicts even within the
      // same process. LOCK_NB makes it fail at once with EWOULDBLOCK; without it the thread would
      // wait for a lock it holds itself.
      held_during_write = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
    }
    return Ok();
  };
  StoreFile file("doc.json", probe, Secrecy::kPlain);
  testing::write_file(file.path(), "old");  // the write checks what it replaces
  ASSERT_TRUE(file.write("new").ok());
  EXPECT_TRUE(held_during_write);

  // Released afterwards, and a thread's nested locks take it once.
  {
    auto outer = file.lock();
    // If the inner call took the file lock again through a description of its own, the thread
    // would block on itself here.
    auto inner = file.lock();
  }
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Getting the lock at once shows that both holders have let go. The lock file itself stays in
  // place after release, which is why it can be opened without creating it.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
}  // namespace lumenhold::foundation
