/*
 * Runs the file helpers on real files and checks what is left on disk afterwards. A typical test
 * sets up contents, modes and links in a temporary home, makes one call, then compares the bytes,
 * the mode and the full folder listing, so that a leftover temporary file shows as an extra name.
 * The merge tests play the other program themselves: they write to the file from inside the merge
 * callback or from the short-read wait hook, which puts the race at a fixed point without threads.
 * Cases that need a special file the machine cannot make end in a skip instead of a failure.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "foundation/text.h"
#include "unit/support/odd_files.h"
#include "unit/support/other_file_system.h"
#include "unit/support/temp_home.h"
#include "unit/support/write_limit.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;

// Lists one level, folders and links included. Sorting is needed because directory_iterator gives
// no fixed order, and callers compare the result with literal lists.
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
  // Comparing the whole listing catches a temporary file left beside the target; the other four
  // names come with TempHome.
  EXPECT_EQ(names_in(home.root()),
            (std::vector<std::string>{"a.json", "home", "quiet-bin", "run", "tmp"}));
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
  // The file now has 0644, which a plain write would keep. The secret write takes the group and
  // other bits away: 0644 & 0700 = 0600.
  ASSERT_TRUE(write_file_atomic(secret, "k2", Secrecy::kSecret).ok());
  EXPECT_EQ(testing::file_mode(secret), 0600u) << "a secret never stays readable by others";
}

TEST(WriteFileAtomic, ReplacedFilesKeepTheirModeAndReadOnlyStaysExact) {
  // Three rules meet in this table. A plain write keeps the old mode; a secret write drops the
  // group and other bits of a file its owner may write, so 0640 becomes 0600; a file with no write
  // bit keeps its exact mode in both kinds of write, so 0444 stays 0444.
  struct Case {
    unsigned mode;
    Secrecy secrecy;
    unsigned after;
  } cases[] = {
      {0444, Secrecy::kPlain, 0444},  {0444, Secrecy::kSecret, 0444},
      {0400, Secrecy::kSecret, 0400}, {0640, Secrecy::kSecret, 0600},
      {0600, Secrecy::kPlain, 0600},  {0755, Secrecy::kPlain, 0755},
      {0664, Secrecy::kPlain, 0664},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path p = home.root() / "f.json";
    testing::write_file(p, "old");
    ::chmod(p.c_str(), c.mode);
    ASSERT_TRUE(write_file_atomic(p, "new", c.secrecy).ok()) << std::oct << c.mode;
    EXPECT_EQ(testing::read_file(p), "new");
    EXPECT_EQ(testing::file_mode(p), c.after) << std::oct << c.mode;
  }
}

// A private folder loses what others may do, but a folder its owner made
// read-only stays read-only (a switch must not make it writable again).
TEST(CreatePrivateDir, TakesBitsAwayAndNeverAddsThem) {
  // An existing folder ends with its old mode masked by 0700: 0755 gives 0700 and 0555 gives 0500.
  // The owner's missing write bit is not put back.
  struct Case {
    const char* what;
    std::optional<unsigned> before;  // nullopt: no folder yet
    unsigned after;
  } cases[] = {
      {"a new folder", std::nullopt, 0700}, {"open to others", 0755, 0700},
      {"already private", 0700, 0700},      {"made read-only", 0555, 0500},
      {"owner read-only", 0500, 0500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const fs::path dir = home.root() / "data";
    // Without a mode the folder is not made here, so the call itself has to create it.
    if (c.before) {
      fs::create_directories(dir);
      ::chmod(dir.c_str(), *c.before);
    }
    ASSERT_TRUE(create_private_dir(dir).ok());
    EXPECT_EQ(testing::file_mode(dir), c.after);
    ::chmod(dir.c_str(), 0700);
  }
}

// A tool folder that is a link to a drive not mounted: the answer names the
// link and where it points, not "File exists".
TEST(CreateFolders, ALinkToNothingIsNamedWithItsTarget) {
  testing::TempHome home;
  const fs::path drive = home.root() / "media/usb";  // not mounted: nothing there
  const fs::path tool = home.home() / ".tool";
  fs::create_directories(home.home());
  fs::create_symlink(drive / "tool", tool);
  struct Case {
    const char* what;
    fs::path dir;
  } cases[] = {
      {"the folder is the link", tool},
      {"a folder inside the link", tool / "skills/image"},
  };
  for (const auto& c : cases) {
    auto made = create_folders(c.dir);
    ASSERT_FALSE(made.ok()) << c.what;
    EXPECT_EQ(made.error(), "符号链接 " + tool.string() + " 指向的 " + (drive / "tool").string() +
                                " 不存在，未写入")
        << c.what;
    EXPECT_FALSE(fs::exists(drive)) << c.what << ": nothing made where the drive would be";
    // The private variant must refuse with the very same text, so both calls report a dead link
    // alike.
    auto private_dir = create_private_dir(c.dir);
    ASSERT_FALSE(private_dir.ok()) << c.what;
    EXPECT_EQ(private_dir.error(), made.error()) << c.what;
  }

  // Mounted again, the same link is followed.
  fs::create_directories(drive / "tool");
  // The link now resolves, so the new folder lands on the drive side, as the next check confirms.
  EXPECT_TRUE(create_folders(tool / "skills").ok());
  EXPECT_TRUE(fs::is_directory(drive / "tool/skills"));
  // A file in the way is told as the system tells it.
  testing::write_file(home.home() / "plain", "x");
  auto blocked = create_folders(home.home() / "plain/inside");
  ASSERT_FALSE(blocked.ok());
  // Checks just that the link wording is absent: a plain file in the way must not be reported as a
  // dead link.
  EXPECT_EQ(blocked.error().find("符号链接"), std::string::npos) << blocked.error();
}

TEST(WriteFileAtomic, LinkStaysAndItsTargetGetsTheBytesInItsOwnFolder) {
  struct Case {
    const char* what;
    // Links from home/a.json, in order; the last one names the real file.
    std::vector<std::string> chain;
  } cases[] = {
      {"absolute link", {"@/dots/a.json"}},
      {"relative link", {"../dots/a.json"}},
      {"link to a link", {"@/mid/b.json", "../dots/a.json"}},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path dots = home.root() / "dots";
    const fs::path real = dots / "a.json";
    testing::write_file(real, "old");
    ::chmod(real.c_str(), 0444);
    // Holds the middle link of the third case; it stays empty in the other two.
    fs::create_directories(home.root() / "mid");
    fs::path link = home.home() / "a.json";
    // Builds the chain from the outside in. For the link to a link, home/a.json is made to point
    // at mid/b.json, then mid/b.json is made with the text ../dots/a.json, which leads to the real
    // file.
    for (const auto& next : c.chain) {
      // A leading @ stands for the temporary root, whose path is known only at run time; other
      // entries are used as relative link texts.
      const fs::path to =
          next[0] == '@' ? fs::path(home.root().string() + next.substr(1)) : fs::path(next);
      fs::create_symlink(to, link);
      // The next link goes where this one points. A relative text counts from the folder the link
      // is in, which is how the system resolves it.
      link = to.is_absolute() ? to : link.parent_path() / to;
    }
    const fs::path first = home.home() / "a.json";
    // The target is 0444, yet the write works: a rename needs write permission on the folder, not
    // on the file it replaces.
    ASSERT_TRUE(write_file_atomic(first, "new", Secrecy::kSecret).ok()) << c.what;
    EXPECT_TRUE(fs::is_symlink(first)) << c.what;
    EXPECT_EQ(testing::read_file(real), "new") << c.what;
    EXPECT_FALSE(fs::is_symlink(real)) << c.what;
    // The mode comes from the file behind the link, and being read-only it stays exact even for a
    // secret write.
    EXPECT_EQ(testing::file_mode(real), 0444u) << c.what;
    // A single name here means the temporary file beside the real one is gone.
    EXPECT_EQ(names_in(dots), std::vector<std::string>{"a.json"}) << c.what;
  }
}

TEST(WriteFileAtomic, DanglingLinkIsRefusedAndKept) {
  testing::TempHome home;
  const fs::path link = home.home() / "a.json";
  const fs::path missing = home.root() / "gone/a.json";
  fs::create_symlink(missing, link);
  // Refusing matters because a rename onto the link's own path would replace the link with a plain
  // file. The checks below show the link, its text and the absent folder all unchanged.
  auto r = write_file_atomic(link, "x", Secrecy::kSecret);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "符号链接 " + link.string() + " 指向的 " + missing.string() + " 不存在，未写入");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), missing);
  EXPECT_FALSE(fs::exists(home.root() / "gone"));
}

TEST(RemoveStaleTempFiles, OnlyTheTemporaryNamesOfTheTarget) {
  testing::TempHome home;
  // Thirty-two hex digits after .tmp- make a name that counts as temporary.
  const std::string hex(32, 'a');
  const fs::path dir = home.root() / "cfg";
  const fs::path dots = home.root() / "dots";
  // Both names have the temporary form, but the call below is for settings.json, so the one for
  // other.json must survive.
  for (const char* name : {"settings.json", "other.json"})
    testing::write_file(dir / (std::string(name) + ".tmp-" + hex), "half");
  // Near misses that must stay: the target itself, a suffix too short, an empty suffix, and a full
  // suffix on a different base name.
  for (const char* name : {"settings.json", "settings.json.tmp-short", "settings.json.tmp-",
                           "settings.jsonx.tmp-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    testing::write_file(dir / name, "keep");
  // The length is right, but G is not a hex digit, so this is some other file.
  testing::write_file(dir / ("settings.json.tmp-" + std::string(32, 'G')), "keep");
  // A linked target's temporary files lie beside the file the link names.
  testing::write_file(dots / "real.json", "{}");
  testing::write_file(dots / ("real.json.tmp-" + hex), "half");
  fs::create_symlink(dots / "real.json", dir / "linked.json");

  const auto removed = remove_stale_temp_files(dir / "settings.json");
  EXPECT_EQ(removed, std::vector<fs::path>{dir / ("settings.json.tmp-" + hex)});
  // Asked through the link, the result names the path beside the real file, not one beside the
  // link.
  EXPECT_EQ(remove_stale_temp_files(dir / "linked.json"),
            std::vector<fs::path>{dots / ("real.json.tmp-" + hex)});
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{
                "linked.json", "other.json.tmp-" + hex, "settings.json", "settings.json.tmp-",
                "settings.json.tmp-" + std::string(32, 'G'), "settings.json.tmp-short",
                "settings.jsonx.tmp-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}));
  // A folder that does not exist gives an empty result instead of an exception.
  EXPECT_TRUE(remove_stale_temp_files(home.root() / "none/x.json").empty());
}

TEST(RemoveStaleTempFiles, EveryTemporaryNameInAFolderTree) {
  testing::TempHome home;
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const fs::path dir = home.root() / "data";
  testing::write_file(dir / ("profiles.json.tmp-" + hex), "half");
  testing::write_file(dir / ("backups/x/settings.json.tmp-" + hex), "half");
  testing::write_file(dir / "profiles.json", "{}");
  // Has the .tmp- marker but one digit after it, so the sweep must leave it.
  testing::write_file(dir / "notes.tmp-1", "keep");
  // What a keep-aside across file systems killed midway leaves: a folder
  // copied in part, a FIFO made again; their originals stand elsewhere.
  testing::write_file(dir / ("backups/journal.unreadable-1.tmp-" + hex + "/inner"), "half");
  ASSERT_EQ(::mkfifo((dir / ("backups/pipe.unreadable-1.tmp-" + hex)).c_str(), 0600), 0);
  // The four are the two half-written files, the partly copied folder and the FIFO. The folder
  // counts once; the file inside it is not counted apart.
  EXPECT_EQ(remove_stale_temp_files_in(dir).size(), 4u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"backups", "notes.tmp-1", "profiles.json"}));
  EXPECT_EQ(names_in(dir / "backups"), std::vector<std::string>{"x"});
  // Only temporary entries go: a folder emptied by the sweep is kept.
  EXPECT_TRUE(names_in(dir / "backups/x").empty());
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTempFile) {
  testing::TempHome home;
  const fs::path target = home.root() / "dir";
  // A rename cannot put a file over a folder, so the failure comes at the last step, when the
  // temporary file already exists and has to be cleaned up.
  fs::create_directories(target / "inside");
  auto r = write_file_atomic(target, "x");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a prefix test; the system's own reason follows the prefix and is left
  // open.
  EXPECT_EQ(r.error().rfind("原子替换文件失败: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(home.root()),
            (std::vector<std::string>{"dir", "home", "quiet-bin", "run", "tmp"}));
}

TEST(WriteFileAtomic, MissingFolderFailsAtTheTemporaryWrite) {
  testing::TempHome home;
  // The parent folder is not created for the caller; the error carries ENOENT, which is 2.
  auto r = write_file_atomic(home.root() / "nope/a.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入临时文件失败: No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, PathWithoutFileName) {
  // A last part of .. names no file to replace. The message repeats the path as given, without
  // resolving it.
  auto r = write_file_atomic("/tmp/..", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "非法的文件路径: /tmp/..");
}

TEST(ReadTextFile, RefusesInvalidUtf8) {
  testing::TempHome home;
  const fs::path p = home.root() / "bad.txt";
  // The byte 0xff occurs nowhere in valid UTF-8. The space after it also ends the hex escape,
  // which would otherwise take in the b of bad.
  testing::write_file(p, "ok \xff bad");
  EXPECT_FALSE(read_text_file(p).ok());
  // Where read_text_file refuses, to_valid_utf8 repairs: the bad byte becomes U+FFFD, which is EF
  // BF BD in UTF-8.
  EXPECT_EQ(to_valid_utf8("a\xff"), "a\xEF\xBF\xBD");
}

TEST(ReadFile, OnlyRegularFilesAreReadAndNothingWaits) {
  testing::TempHome home;
  struct Case {
    const char* what;
    testing::OddFile kind;
  };
  const std::vector<Case> cases = {
      {"a FIFO with no writer", testing::OddFile::kFifo},
      {"a socket", testing::OddFile::kSocket},
      {"a character device", testing::OddFile::kDevice},
  };
  std::optional<std::string> skipped;
  for (const Case& c : cases) {
    const fs::path path = home.root() / "odd" / c.what;
    // A returned text says why this kind cannot be made here. The case is passed over and the
    // reason kept for the end, so the remaining kinds are still tested.
    if (auto why = testing::make_odd_file(path, c.kind)) {
      skipped = why;
      continue;
    }
    // A plain blocking open of a FIFO with no writer would hang the test at this call. The
    // qualified name sets it apart from testing::read_file.
    auto read = foundation::read_file(path);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error(), "不是普通文件") << c.what;
    EXPECT_FALSE(read_text_file(path).ok()) << c.what;
  }
  testing::write_file(home.root() / "plain", "bytes");
  EXPECT_EQ(*foundation::read_file(home.root() / "plain"), "bytes");
  // GTEST_SKIP returns from the test, so it has to come after the other cases have run.
  if (skipped) GTEST_SKIP() << "the other cases passed; " << *skipped;
}

// What is kept aside is moved whole or stays: within one file system a
// rename, across two (a data folder on a USB drive, backups/ linked onto
// one) a copy made whole before the original goes: a file's bytes, a
// folder with all it holds, a FIFO, socket, device or link made again as
// it was. What cannot be copied (a full disk) stays where it was. Nothing
// is ever only deleted, and no temporary copy is left on either side.
TEST(KeepAside, AcrossFileSystemsWhatIsKeptIsCopiedWholeOrStays) {
  testing::TempHome home;
  testing::OtherFileSystem other(home.root());
  if (other.skip_reason()) GTEST_SKIP() << *other.skip_reason();
  // 200003 bytes, twice the 100000 allowed in the full-disk cases, so the copy breaks off midway
  // there. The distinct ending shows up a lost tail.
  const std::string bytes = std::string(200000, 'j') + "end";
  // Two trees are equal when type, permission bits and content agree at every path; owners and
  // times are not compared.
  struct Node {
    fs::file_type type;
    unsigned mode;
    std::string content;  // a file's bytes, a link's text, a device's numbers
    bool operator==(const Node&) const = default;
  };
  // What stands at and below `p`, by path below it.
  const auto tree = [](const fs::path& p) {
    std::map<std::string, Node> out;
    const auto add = [&out, &p](const fs::path& at) {
      struct stat st {};
      // lstat describes a link itself, so links that point to nothing can be recorded too.
      EXPECT_EQ(::lstat(at.c_str(), &st), 0) << at;
      const fs::file_status status = fs::symlink_status(at);
      std::string content;
      if (status.type() == fs::file_type::regular) content = testing::read_file(at);
      if (status.type() == fs::file_type::symlink) content = fs::read_symlink(at).string();
      // The device number is what identifies a device; without it, two different character devices
      // would compare equal.
      if (status.type() == fs::file_type::character) content = std::to_string(st.st_rdev);
      // Keys are relative to p, with p itself stored as a dot, so a tree can be compared with its
      // copy elsewhere. The mask drops the file type bits from st_mode.
      out[at.lexically_relative(p).string()] = {status.type(), st.st_mode & 07777u, content};
    };
    add(p);
    // symlink_status keeps a link to a folder from being walked as if it were the folder.
    if (fs::is_directory(fs::symlink_status(p)))
      for (const auto& e : fs::recursive_directory_iterator(p)) add(e.path());
    return out;
  };
  struct Case {
    const char* what;
    bool across;
    std::function<std::optional<std::string>(const fs::path&)> make;  // why it cannot be made
    std::size_t write_limit = 0;                                      // a full disk
  };
  const auto file = [&bytes](const fs::path& p) -> std::optional<std::string> {
    testing::write_file(p, bytes);
    // 0640 differs from the 0644 a new plain file gets from an atomic write, so a copy that
    // forgets the mode is noticed.
    fs::permissions(p, static_cast<fs::perms>(0640), fs::perm_options::replace);
    return std::nullopt;
  };
  const auto folder = [&bytes](const fs::path& p) -> std::optional<std::string> {
    testing::write_file(p / "inner", "in a folder");
    testing::write_file(p / "sub/deep", bytes);
    fs::create_symlink("../inner", p / "sub/link");
    if (::mkfifo((p / "pipe").c_str(), 0640) != 0) return "mkfifo failed";
    // Comes last because an ordinary user cannot add entries to a 0555 folder. A copy faces the
    // same order: fill the folder first, then set its mode.
    fs::permissions(p / "sub", static_cast<fs::perms>(0555), fs::perm_options::replace);
    return std::nullopt;
  };
  const auto odd = [](testing::OddFile kind) {
    return [kind](const fs::path& p) { return testing::make_odd_file(p, kind); };
  };
  const auto link = [](const fs::path& p) -> std::optional<std::string> {
    // The target is not made in this test, so the link has to be kept as a link, with its text
    // unchanged, and not followed.
    fs::create_symlink("../elsewhere/journal.jsonl", p);
    return std::nullopt;
  };
  const Case cases[] = {
      {"a file, one file system", false, file},
      {"a folder, one file system", false, folder},
      {"a file, across", true, file},
      {"a folder, across", true, folder},
      {"a FIFO, across", true, odd(testing::OddFile::kFifo)},
      {"a socket, across", true, odd(testing::OddFile::kSocket)},
      {"a link, across", true, link},
      {"a file, across to a full disk", true, file, 100000},
      {"a folder, across to a full disk", true, folder, 100000},
      {"a device, across", true, odd(testing::OddFile::kDevice)},
  };
  std::optional<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = home.root() / "data/journal.jsonl";
    const fs::path folder_to = (c.across ? other.dir() : home.root()) / "kept";
    fs::create_directories(src.parent_path());
    fs::create_directories(folder_to);
    // When the source cannot be made, whatever was begun is removed so that the next case starts
    // with an empty data folder.
    if (auto why = c.make(src)) {
      skipped = why;
      fs::remove_all(src.parent_path());
      continue;
    }
    const auto before = tree(src);
    // The name is taken: the next free one is used, nothing replaced.
    testing::write_file(folder_to / "journal.unreadable", "an earlier one");

    // The optional limits the write restriction to keep_aside alone: the set-up above has to write
    // more than the limit, and reset lifts it before the checks.
    std::optional<testing::ScopedWriteLimit> full;
    if (c.write_limit != 0) full.emplace(c.write_limit);
    auto kept = keep_aside(src, folder_to, "journal.unreadable");
    full.reset();
    EXPECT_EQ(testing::read_file(folder_to / "journal.unreadable"), "an earlier one");
    const bool moved = c.write_limit == 0;
    if (moved) {
      ASSERT_TRUE(kept.ok()) << kept.error();
      EXPECT_EQ(*kept, folder_to / "journal.unreadable-2");
      // symlink_status is needed here: a plain exists follows links, so a dangling link left
      // behind would look as if it had gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(src)));
      EXPECT_EQ(tree(*kept), before);
    } else {
      ASSERT_FALSE(kept.ok());
      // Error 27 is EFBIG, a file too large: the write limit stands in for a full disk.
      EXPECT_NE(kept.error().find("(os error 27)"), std::string::npos) << kept.error();
      EXPECT_EQ(tree(src), before);
    }
    // After a move the target folder holds the earlier file and the kept one; after a failure,
    // just the earlier one. Another name would be a leftover temporary copy.
    EXPECT_EQ(names_in(folder_to).size(), moved ? 2u : 1u);
    EXPECT_EQ(names_in(src.parent_path()).size(), moved ? 0u : 1u);
    // The folder cases contain a 0555 subfolder, whose entries an ordinary user cannot delete.
    // Giving the owner full access first lets remove_all succeed, and the next case starts clean.
    for (const fs::path& dir : {src.parent_path(), folder_to}) {
      for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_directory())
          fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(dir);
    }
  }
  if (skipped) GTEST_SKIP() << "the other cases passed; " << *skipped;
}

// Another program writes the file while a merge into it runs: between our
// read and our rename. Its edit must stay, with ours made on top of it.
TEST(MergeIntoFile, AWriteBetweenTheReadAndTheRenameIsMergedAgain) {
  testing::TempHome home;
  const fs::path p = home.root() / "settings.txt";
  testing::write_file(p, "theirs=1\n");
  int rounds = 0;
  // Round one reads theirs=1, and the file gains theirs=2 before the answer is written. That
  // answer is dropped, and round two reads both lines and adds ours=1 after them.
  Status s =
      merge_into_file(p, [&](const VersionedRead& read) -> Result<std::optional<std::string>> {
        ++rounds;
        if (rounds == 1)
          testing::write_file(p, *read.bytes + "theirs=2\n");  // their edit, meanwhile
        return std::optional<std::string>(*read.bytes + "ours=1\n");
      });
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(testing::read_file(p), "theirs=1\ntheirs=2\nours=1\n");
  // The dropped first round must not leave its temporary file behind.
  EXPECT_EQ(names_in(home.root()),
            (std::vector<std::string>{"home", "quiet-bin", "run", "settings.txt", "tmp"}));
}

TEST(MergeIntoFile, RoundsAndTheirEnds) {
  testing::TempHome home;
  const fs::path p = home.root() / "f";
  // A round can answer with text to write, with an empty optional for nothing to write, or with an
  // error that ends the merge. The error field is nullopt where the merge should succeed.
  struct Case {
    const char* what;
    std::optional<const char*> before;  // nullopt: no file
    // What the round answers; `edit` also writes the file as another program.
    std::function<Result<std::optional<std::string>>(const VersionedRead&)> round;
    std::optional<std::string> error;
    std::optional<std::string> after;
  } cases[] = {
      {"a missing file is merged as absent", std::nullopt,
       [](const VersionedRead& r) -> Result<std::optional<std::string>> {
         return std::optional<std::string>(r.bytes ? "present" : "absent");
       },
       std::nullopt, "absent"},
      {"nothing to write leaves the file", "x",
       [](const VersionedRead&) -> Result<std::optional<std::string>> {
         return std::optional<std::string>();
       },
       std::nullopt, "x"},
      {"the merge's error stops it", "x",
       [](const VersionedRead&) -> Result<std::optional<std::string>> { return Err("bad"); }, "bad",
       "x"},
      {"a file that never holds still is left to its writer", "0",
       [&p](const VersionedRead& r) -> Result<std::optional<std::string>> {
         // Every round changes the file after it was read, so its answer is refused. Five rounds
         // turn 0 into 0+++++, then the merge gives up with the other writer's bytes in place.
         testing::write_file(p, *r.bytes + "+");
         return std::optional<std::string>("ours");
       },
       p.string() + " 在写入期间一直被其他程序改动，未写入", "0+++++"},
  };
  for (const auto& c : cases) {
    // Removes what the previous case left, so that a case without a starting file really has none.
    fs::remove(p);
    if (c.before) testing::write_file(p, *c.before);
    Status s = merge_into_file(p, c.round);
    // Turns the status into an optional error, so one comparison covers success and the exact
    // failure text.
    EXPECT_EQ(s.ok() ? std::nullopt : std::optional(s.error()), c.error) << c.what;
    EXPECT_EQ(fs::exists(p) ? std::optional(testing::read_file(p)) : std::nullopt, c.after)
        << c.what;
  }
}

// Stands in for the wait between two reads of a file found cut short while it lives.
class ShortReadWait {
 public:
  // Installing a hook returns the one set before, which is kept for the destructor.
  explicit ShortReadWait(std::function<void()> wait)
      : previous_(set_short_read_wait_for_tests(std::move(wait))) {}
  // Restores the earlier hook even when an ASSERT leaves the test early, so later tests do not
  // call a lambda whose captured variables are gone.
  ~ShortReadWait() { set_short_read_wait_for_tests(std::move(previous_)); }
  // A copy would restore the hook a second time, possibly over a newer one.
  ShortReadWait(const ShortReadWait&) = delete;
  ShortReadWait& operator=(const ShortReadWait&) = delete;

 private:
  std::function<void()> previous_;
};

// An editor that saves in place truncates the file, then writes it: a merge
// that reads it in between waits and reads again (the wait here is where the
// editor finishes), so what it writes is made from the whole file. A file
// that stays short over two waits is what the user made of it.
TEST(MergeIntoFile, AFileFoundCutShortIsReadAgainAfterAWait) {
  testing::TempHome home;
  const fs::path p = home.root() / "config.toml";
  const std::string whole = "# mine\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n";
  struct Case {
    const char* what;
    std::optional<std::string> found;       // what the first read finds (nullopt: no file)
    std::optional<std::uint64_t> at_start;  // the size when the work began
    // What stands there after each wait (nullopt: unchanged).
    std::vector<std::optional<std::string>> meanwhile;
    int waits;
    std::string merged;  // what the merge was given
  };
  // A read counts as short when the file is empty, or when it is smaller than or missing against a
  // known starting size. The whole text has 47 bytes, so the 9-byte cut waits, while 53 bytes do
  // not. With no known size, the 7-byte comment line is accepted at once. A short file left
  // unchanged over two waits is accepted as it is.
  const std::vector<Case> cases = {
      {"empty, the save ends during the wait", "", std::nullopt, {whole}, 1, whole},
      {"cut short, the save ends during the wait",
       whole.substr(0, 9),
       whole.size(),
       {whole},
       1,
       whole},
      {"gone, then back", std::nullopt, whole.size(), {whole}, 1, whole},
      {"emptied by the user", "", std::nullopt, {std::nullopt, std::nullopt}, 2, ""},
      {"made shorter by the user",
       "# mine\n",
       whole.size(),
       {std::nullopt, std::nullopt},
       2,
       "# mine\n"},
      {"an editor stalled over one wait", "", std::nullopt, {std::nullopt, whole}, 2, whole},
      {"shorter, but no size to compare with", "# mine\n", std::nullopt, {}, 0, "# mine\n"},
      {"longer than at the start", whole + "x = 1\n", whole.size(), {}, 0, whole + "x = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(p);
    if (c.found) testing::write_file(p, *c.found);
    // Sizes are keyed by the normalized path. A case without a starting size leaves the map empty,
    // so there is nothing to compare with.
    std::map<std::string, std::uint64_t> sizes;
    if (c.at_start) sizes[p.lexically_normal().string()] = *c.at_start;
    const ScopedSizesAtStart at_start(sizes);
    int waits = 0;
    // Entry i of meanwhile is written during wait i. Waits past the end of the list change nothing
    // but are still counted, so an extra wait fails the check below.
    const ShortReadWait editor([&] {
      if (waits < static_cast<int>(c.meanwhile.size()) && c.meanwhile[waits])
        testing::write_file(p, *c.meanwhile[waits]);
      ++waits;
    });
    std::string merged;
    Status s =
        merge_into_file(p, [&](const VersionedRead& read) -> Result<std::optional<std::string>> {
          // Records what the merge was given in its last round; a missing file is recorded as
          // empty text.
          merged = read.bytes.value_or("");
          return std::optional<std::string>(merged + "ours = 1\n");
        });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(merged, c.merged);
    EXPECT_EQ(testing::read_file(p), c.merged + "ours = 1\n");
  }
}

// A file still cut short and changing after ten waits is not merged from:
// the read says so and the merge writes nothing.
TEST(MergeIntoFile, AFileThatStaysCutShortIsNotMergedFrom) {
  testing::TempHome home;
  const fs::path p = home.root() / "config.toml";
  testing::write_file(p, "");
  // With a starting size of 100, both one and two bytes count as cut short.
  const ScopedSizesAtStart at_start({{p.lexically_normal().string(), 100}});
  int waits = 0;
  // Odd waits write a and even ones ab, so the file differs after each wait and cannot pass for a
  // short file that has settled.
  const ShortReadWait editor([&] { testing::write_file(p, ++waits % 2 ? "a" : "ab"); });
  Status s =
      merge_into_file(p, [&](const VersionedRead& read) -> Result<std::optional<std::string>> {
        // The unfinished read reaches the callback as read.error; returning an error there is what
        // stops the merge before it writes.
        if (read.error) return Err("读取失败: " + *read.error);
        return std::optional<std::string>("ours");
      });
  EXPECT_EQ(waits, 10);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "读取失败: 读取期间一直被其他程序改写，读到的内容不完整");
  // The tenth wait is an even one, so ab is the editor's last text and nothing of ours replaced
  // it.
  EXPECT_EQ(testing::read_file(p), "ab");
}

TEST(MergeIntoFile, TheConditionalWriteSeesARenameInPlace) {
  testing::TempHome home;
  const fs::path p = home.root() / "f";
  testing::write_file(p, "one");
  const FileVersion seen = file_version(p);
  ASSERT_TRUE(seen.present);
  // Same size, written elsewhere and renamed over it, as editors save.
  testing::write_file(home.root() / "g", "two");
  // Both texts are three bytes long, so size alone cannot show the change; the version has to
  // notice that another file now stands at this path.
  fs::rename(home.root() / "g", p);
  auto written = write_file_atomic_if_unchanged(p, "ours", Secrecy::kPlain, seen);
  ASSERT_TRUE(written.ok()) << written.error();
  // A changed file is no error: the result is ok and holds false, which tells the caller to read
  // and merge again.
  EXPECT_FALSE(*written);
  EXPECT_EQ(testing::read_file(p), "two");
  // With a version taken after the rename, the same write goes through and returns true.
  written = write_file_atomic_if_unchanged(p, "ours", Secrecy::kPlain, file_version(p));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(*written);
  EXPECT_EQ(testing::read_file(p), "ours");
}

}  // namespace
}  // namespace lumenhold::foundation
