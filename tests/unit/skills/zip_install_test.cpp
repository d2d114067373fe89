/*
 * Builds small archives under a temporary home, installs them as skills, and compares exact error
 * texts and resulting folder trees with what is expected. Most cases go through
 * install_skill_from_zip and then look at .claude/skills, .codex/skills and the staging folders
 * under the root's tmp, because a refused install must leave neither a partial skill nor staging
 * behind. The fixture owns the home, so a test sees only the skills it wrote or installed itself.
 * The last two tables check the search for the skill's root and the cleaning of names without any
 * archive on disk.
 */
#include "skills/zip_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "skills/skills.h"
#include "skills/url_install.h"
#include "unit/skills/skills_test_support.h"
#include "unit/support/temp_home.h"

namespace lumenhold::skills {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;
using testing::files_below;
using testing::read_file;
using testing::write_file;
using testing::write_zip;
using testing::ZipItem;

// The explicit false for codex matters: tests that pass kClaude can also check that a tool listed
// but not selected gets no folder.
const OrderedJson kClaude = {{"claude", true}, {"codex", false}};
const OrderedJson kBoth = {{"claude", true}, {"codex", true}};

class ZipInstallTest : public ::testing::Test {
 protected:
  // Archives go directly into the root rather than its tmp, where staging_left looks. The returned
  // path converts to the string that the install functions take.
  fs::path zip(const std::string& file, const std::vector<ZipItem>& items) {
    const fs::path p = home_.root() / file;
    write_zip(p, items);
    return p;
  }
  fs::path claude(const std::string& name) const { return home_.home() / ".claude/skills" / name; }
  fs::path codex(const std::string& name) const { return home_.home() / ".codex/skills" / name; }
  // Counts only names that begin with the staging prefix; rfind with position 0 is a starts-with
  // test. The iterator throws if tmp does not exist, so the temporary home has to provide that
  // folder even when an install is refused early.
  std::vector<std::string> staging_left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home_.root() / "tmp"))
      if (e.path().filename().string().rfind("lumenhold-skill-", 0) == 0)
        out.push_back(e.path().filename());
    return out;
  }
  // Lists dot-folders too, so a copy or a moved-aside skill left beside the installed one shows up
  // here. Directory order is unspecified, hence the sort before comparing.
  std::vector<std::string> skills_folder() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home_.home() / ".claude/skills"))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so the CODEX_HOME override ends before the temporary
  // home goes. The override is here because codex() expects the folder below the home, which holds
  // only while the variable points nowhere else.
  testing::TempHome home_;
  testing::ScopedEnv codex_home_{"CODEX_HOME", nullptr};
};

// Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does here,
// so an install that opened the path without looking at its type first would hang the test instead
// of failing it.
TEST_F(ZipInstallTest, AFifoIsRefusedWithoutWaiting) {
  const fs::path fifo = home_.root() / "skill.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = install_skill_from_zip(fifo.string(), kBoth, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "打开 ZIP 失败: 不是普通文件");
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(ZipInstallTest, StartUpCleansWhatAKilledInstallLeft) {
  // One tag is shared by all four leftovers, as if a single install had been killed; the prefix or
  // the infix before it tells what kind of leftover each one is.
  const std::string tag = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path staging = home_.root() / "tmp" / ("lumenhold-skill-" + tag);
  const fs::path fresh = home_.home() / ".claude/skills" / (".pdf.lumenhold-new-" + tag);
  // No "doc" skill exists beside this one, so the moved-aside folder is the user's only copy. The
  // clean-up has to move it back under its own name, not delete it.
  const fs::path moved_alone = home_.home() / ".claude/skills" / (".doc.lumenhold-old-" + tag);
  // Here the new "x" is already in place, so the moved-aside copy is superseded and is deleted.
  // Restoring it would undo a finished replacement.
  const fs::path moved_replaced = home_.home() / ".codex/skills" / (".x.lumenhold-old-" + tag);
  testing::write_file(staging / "SKILL.md", "staged");
  testing::write_file(fresh / "SKILL.md", "half copied");
  testing::write_file(moved_alone / "SKILL.md", "the user's doc skill");
  testing::write_file(moved_replaced / "SKILL.md", "old x");
  testing::write_file(codex("x") / "SKILL.md", "new x");
  // A dot-folder without the lumenhold infix belongs to the user and has to survive the clean-up.
  const fs::path unrelated = home_.home() / ".claude/skills" / ".keep-me";
  testing::write_file(unrelated / "SKILL.md", "mine");

  const auto done = clean_interrupted_skill_installs();
  // One result for each leftover: the staging folder, the half copy, the restored skill and the
  // dropped old one. The second run at the end returns nothing, so the clean-up can be repeated at
  // every start without further effect.
  EXPECT_EQ(done.size(), 4u);
  EXPECT_TRUE(staging_left().empty());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(moved_alone));
  EXPECT_EQ(testing::read_file(claude("doc") / "SKILL.md"), "the user's doc skill");
  EXPECT_FALSE(fs::exists(moved_replaced));
  EXPECT_EQ(testing::read_file(codex("x") / "SKILL.md"), "new x");
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(clean_interrupted_skill_installs().empty());
}

// The bad entry comes last, after two good ones. Neither tool may receive the good part, and the
// error quotes the entry's path as the archive spells it.
TEST_F(ZipInstallTest, UnsafeEntryRefusesTheWholeArchive) {
  const auto path = zip(
      "evil.zip",
      {{"skill/SKILL.md", "---\nname: s\n---\n"}, {"skill/a.txt", "a"}, {"../evil.txt", "pwned"}});
  auto r = install_skill_from_zip(path, kBoth, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ZIP 内含不安全路径，已拒绝安装: ../evil.txt");
  EXPECT_FALSE(fs::exists(claude("s")));
  EXPECT_FALSE(fs::exists(codex("s")));
  EXPECT_FALSE(fs::exists(home_.root() / "evil.txt"));
  EXPECT_TRUE(staging_left().empty());
}

// Traces how entry names become paths. Backslashes act as separators and a drive or leading slash
// is dropped, so "C:\docs\y.md" lands in docs/y.md and "/abs/z.md" in abs/z.md. "a/../c.md" never
// leaves the skill and becomes c.md. The __MACOSX folder and .DS_Store are skipped, but
// "__MACOSXnotes.txt" stays, since the folder is matched as a whole segment and not as a prefix.
// The link entry does not appear among the installed files.
TEST_F(ZipInstallTest, EntriesAreResolvedSkippedAndNamed) {
  const auto path = zip("pack.zip", {
                                        {"SKILL.md", "---\nname: My Skill (v2)\n---\nbody"},
                                        {"C:\\docs\\y.md", "y"},
                                        {"a/../c.md", "c"},
                                        {"__MACOSX/._SKILL.md", "meta"},
                                        {"__MACOSXnotes.txt", "kept"},
                                        {"scripts/.DS_Store", "meta"},
                                        {"link", "/etc/passwd", true},
                                        {"scripts/", ""},
                                        {"scripts/run.py", "print(1)", false, true},
                                        {"/abs/z.md", "z"},
                                    });
  auto r = install_skill_from_zip(path, kClaude, false);
  ASSERT_TRUE(r.ok()) << r.error();
  // The name from the front matter is used cleaned, without its space and parentheses, both in the
  // result and as the folder's name. The codex key is false, so only claude is listed.
  EXPECT_EQ(to_json(*r).dump(), R"({"name":"MySkillv2","installedTo":["claude"]})");
  EXPECT_EQ(files_below(claude("MySkillv2")),
            (std::vector<std::string>{"SKILL.md", "__MACOSXnotes.txt", "abs/z.md", "c.md",
                                      "docs/y.md", "scripts/run.py"}));
  EXPECT_EQ(read_file(claude("MySkillv2") / "scripts/run.py"), "print(1)");
  EXPECT_FALSE(fs::exists(codex("MySkillv2")));
  EXPECT_TRUE(staging_left().empty());
}

// The first call may not overwrite. It answers with "EXISTS:" and the skill's name, which a caller
// can use to ask the user, and changes nothing, not even in Codex's folder where no "foo" stood in
// the way.
TEST_F(ZipInstallTest, ExistingSkillAsksThenOverwritesWhole) {
  const auto path = zip("foo.zip", {{"SKILL.md", "new"}, {"new.txt", "n"}});
  write_file(claude("foo") / "SKILL.md", "old");
  write_file(claude("foo") / "old-only.txt", "o");
  auto asked = install_skill_from_zip(path, kBoth, false);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error(), "EXISTS:foo");
  EXPECT_EQ(read_file(claude("foo") / "SKILL.md"), "old");
  EXPECT_FALSE(fs::exists(codex("foo")));
  EXPECT_TRUE(staging_left().empty());

  auto done = install_skill_from_zip(path, kBoth, true);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->installed_to, (std::vector<std::string>{"claude", "codex"}));
  // old-only.txt is gone: overwriting replaces the folder as a whole and does not merge the
  // archive into it.
  EXPECT_EQ(files_below(claude("foo")), (std::vector<std::string>{"SKILL.md", "new.txt"}));
  EXPECT_EQ(files_below(codex("foo")), (std::vector<std::string>{"SKILL.md", "new.txt"}));
  // Exactly one folder remains, so neither the fresh copy nor the old skill moved aside is left
  // beside the installed one.
  EXPECT_EQ(skills_folder(), std::vector<std::string>{"foo"});
  EXPECT_TRUE(staging_left().empty());
}

// Codex's folder cannot take the skill after Claude Code's got it: the text
// names the folder that failed and the one installed.
TEST_F(ZipInstallTest, AFailedSecondFolderNamesItAndTheFirst) {
  const auto path = zip("foo.zip", {{"SKILL.md", "new"}});
  // With a regular file at this path, no folder can be created below it, which makes the second
  // target fail whatever rights the test runs with.
  write_file(home_.home() / ".codex/skills", "a file where the folder goes");
  auto r = install_skill_from_zip(path, kBoth, false);
  ASSERT_FALSE(r.ok());
  // Only the start and the end are compared; the text between them is the system's own reason for
  // the failure.
  EXPECT_EQ(r.error().rfind("写入 " + codex("foo").string() + " 失败: ", 0), 0u) << r.error();
  EXPECT_TRUE(r.error().ends_with("；已写入：" + claude("foo").string())) << r.error();
  // The first target is not rolled back when the second fails. That is why the error has to list
  // what was already written.
  EXPECT_EQ(read_file(claude("foo") / "SKILL.md"), "new");
  EXPECT_TRUE(staging_left().empty());
}

// ~/.claude linked to a drive that is not mounted: each way a skill comes in
// names the link and where it points, not "File exists", and makes nothing
// where the drive would be.
TEST_F(ZipInstallTest, AToolFolderLinkedToAnUnmountedDriveIsNamed) {
  // A symbolic link can be created without its target, so this one dangles. An exists() check that
  // follows the link says the folder is missing, while creating a folder at that name fails
  // because the link is there.
  const fs::path drive = home_.root() / "media/usb/claude";
  fs::create_symlink(drive, home_.home() / ".claude");
  const std::string told = "符号链接 " + (home_.home() / ".claude").string() + " 指向的 " +
                           drive.string() + " 不存在，未写入";
  const auto path = zip("foo.zip", {{"SKILL.md", "new"}});
  // Wrapping each way in as a function returning Status lets calls with different result types
  // share one loop and one set of expectations.
  struct Case {
    const char* what;
    std::function<Status()> install;
  };
  const Case cases[] = {
      {"a skill saved by hand", [] { return save_skill("mine", "# mine\n", "skill"); }},
      {"a command saved by hand", [] { return save_skill("tidy", "# tidy\n", "command"); }},
      {"a catalogue template", [] { return install_skill_from_url("code-review", "", false); }},
      {"a ZIP archive",
       [&path]() -> Status {
         auto installed = install_skill_from_zip(path, kClaude, false);
         // The archive install returns a value or an error, so its error is moved out to fit
         // Status; the installed name is not needed here.
         if (!installed) return std::move(installed).take_error();
         return Ok();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status installed = c.install();
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().find(told), std::string::npos) << installed.error();
    // Error 17 is EEXIST on Linux, the bare system text that the named message replaces.
    EXPECT_EQ(installed.error().find("os error 17"), std::string::npos) << installed.error();
    // Checked after each case, so the case that created the folder is the one reported. A folder
    // made there would also give later cases a different starting point.
    EXPECT_FALSE(fs::exists(drive.parent_path()));
  }
  EXPECT_TRUE(staging_left().empty());
}

// The existing skill is in the second folder only. Both targets have to be checked before either
// is written, otherwise the first would already hold the new skill when the question is asked.
TEST_F(ZipInstallTest, ExistingOnlyInCodexStillAsks) {
  const auto path = zip("foo.zip", {{"SKILL.md", "new"}});
  write_file(codex("foo") / "SKILL.md", "old");
  EXPECT_EQ(install_skill_from_zip(path, kBoth, false).error(), "EXISTS:foo");
  EXPECT_FALSE(fs::exists(claude("foo")));
}

// The copy beside the installed skill lies deeper than the staging folder, so
// an entry whose path fits there but not beside the skill fails that copy.
TEST_F(ZipInstallTest, FailedCopyDuringOverwriteKeepsTheOldSkill) {
  write_file(claude("foo") / "SKILL.md", "old");
  write_file(claude("foo") / "old.txt", "o");
  constexpr std::size_t kPathMax = 4096;  // with its final NUL
  const std::string uuid(36, 'u');
  const std::size_t staged = (home_.root() / "tmp" / ("lumenhold-skill-" + uuid)).native().size();
  const std::size_t copied = claude(".foo.lumenhold-new-" + uuid).native().size();
  ASSERT_GT(copied, staged);
  // Folders of 200 characters, then a 100-character name ending the path at kPathMax.
  std::string deep;
  // The subtraction leaves room for the slash after the copy's folder (1) and for the final "/"
  // with its 100 characters (101). The copied path then has 4096 characters, one more than fits
  // with its NUL, while the staged path is at least one shorter and still fits. With left at 450
  // the loop adds 200, a slash, 200, a slash and 48. Each name stays below the usual limit of 255
  // bytes for one component.
  for (std::size_t left = kPathMax - copied - 1 - 101; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 200);
    deep += std::string(n, 'd');
    left -= n;
    if (left > 0) {
      deep += '/';
      --left;
    }
  }
  deep += "/" + std::string(100, 'f');
  ASSERT_EQ(copied + 1 + deep.size(), kPathMax);
  const auto path = zip("foo.zip", {{"SKILL.md", "new"}, {"a.txt", "a"}, {deep, "deep"}});

  auto r = install_skill_from_zip(path, kClaude, true);
  ASSERT_FALSE(r.ok());
  // Error 36 is ENAMETOOLONG on Linux. The message names the skill's final folder, not the
  // temporary copy where the long path occurred.
  EXPECT_EQ(r.error(), "写入 " + claude("foo").string() +
                           " 失败: 复制文件失败: File name too long (os error 36)");
  // The user's old files, including one the archive does not contain, are as before, and the
  // folder listing shows no half-made copy beside them.
  EXPECT_EQ(files_below(claude("foo")), (std::vector<std::string>{"SKILL.md", "old.txt"}));
  EXPECT_EQ(read_file(claude("foo") / "SKILL.md"), "old");
  EXPECT_EQ(skills_folder(), std::vector<std::string>{"foo"});
  EXPECT_TRUE(staging_left().empty());

  // The staging folder the install extracts into is private.
  int code = 0;
  // The same archive is opened again to call the extraction step directly, because a complete
  // install removes its staging folder before the mode could be read. The deep entry fits here, as
  // "staged" is shorter than a real staging name.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr);
  const fs::path staging = home_.root() / "tmp" / "staged";
  EXPECT_TRUE(extract_skill_zip(archive, "foo", staging).ok());
  // Frees the handle without writing anything back to the archive.
  zip_discard(archive);
  EXPECT_EQ(testing::file_mode(staging), 0700u);
  // This folder lacks the prefix that staging_left looks for, so the test removes it itself.
  fs::remove_all(staging);
}

TEST_F(ZipInstallTest, OverwritingALinkedSkillReplacesTheLinkOnly) {
  const fs::path elsewhere = home_.home() / "mine";
  write_file(elsewhere / "SKILL.md", "mine");
  // claude("") ends in a slash, so its parent path is the skills folder itself. It has to exist
  // before a link can be made inside it.
  fs::create_directories(claude("").parent_path());
  fs::create_directory_symlink(elsewhere, claude("foo"));
  const auto path = zip("foo.zip", {{"SKILL.md", "new"}});
  // A link counts as an existing skill, so the user is asked first. The overwrite then swaps the
  // link for a real folder; writing through it would have changed the user's files in the other
  // place, which the last check rules out.
  EXPECT_EQ(install_skill_from_zip(path, kClaude, false).error(), "EXISTS:foo");
  ASSERT_TRUE(install_skill_from_zip(path, kClaude, true).ok());
  EXPECT_FALSE(fs::is_symlink(claude("foo")));
  EXPECT_EQ(read_file(claude("foo") / "SKILL.md"), "new");
  EXPECT_EQ(read_file(elsewhere / "SKILL.md"), "mine");
}

// 60 MiB of zeros shrink to a tiny file, and the archive declares its size honestly. The same
// constant is expected for every bound, so this test does not tell which of the default limits
// refused it.
TEST_F(ZipInstallTest, BombIsRefused) {
  const auto path =
      zip("bomb.zip", {{"SKILL.md", "s"}, {"zeros.bin", std::string(60u << 20, '\0')}});
  auto r = install_skill_from_zip(path, kClaude, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kZipTooLarge);
  EXPECT_FALSE(fs::exists(claude("bomb")));
  EXPECT_TRUE(staging_left().empty());
}

// Rewrites the uncompressed size the archive declares for `name`, in its
// local header and its central directory entry, so only the bytes tell.
void declare_size(const fs::path& path, const std::string& name, std::uint32_t size) {
  std::string bytes = read_file(path);
  // Writes the value in ZIP's little-endian order: 1000 is 0x3E8 and becomes the bytes E8 03 00
  // 00. The field keeps its width, so no other offset in the archive moves.
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // 46 is the fixed part of a central directory entry, the longer of the two headers. The bound
  // keeps both name comparisons from starting past the end, where compare would throw.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    // A local header has 30 fixed bytes before the name, with the uncompressed size at offset 22.
    // Requiring the name as well leaves other entries alone and makes a chance match in compressed
    // data unlikely.
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0)
      put32(at + 22);
    // In the central directory the name starts at 46 and the size is at 24. Both places are
    // changed so that the two headers still agree with each other.
    if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, name.size(), name) == 0)
      put32(at + 24);
  }
  write_file(path, bytes);
}

TEST_F(ZipInstallTest, BombThatUnderstatesItsSizeIsStoppedWhileStreaming) {
  const auto path =
      zip("liar.zip", {{"SKILL.md", "s"}, {"zeros.bin", std::string(60u << 20, '\0')}});
  // With 1000 bytes declared for 60 MiB, a check of the headers alone lets the entry pass. The
  // refusal has to come from counting the bytes as they are unpacked.
  declare_size(path, "zeros.bin", 1000);
  auto r = install_skill_from_zip(path, kClaude, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kZipTooLarge);
  EXPECT_FALSE(fs::exists(claude("liar")));
  EXPECT_TRUE(staging_left().empty());
}

// One archive is accepted with the default limits and then refused with a single limit lowered
// each time, so each refusal is due to that limit alone. It has 3 entries against 2, 6016 bytes in
// total against 5000, files of 3000 against 2999, and a SKILL.md of 16 against 4.
TEST_F(ZipInstallTest, EachBoundRefuses) {
  const auto path = zip("b.zip", {{"SKILL.md", "---\nname: b\n---\n"},
                                  {"one.txt", std::string(3000, 'x'), false, true},
                                  {"two.txt", std::string(3000, 'y'), false, true}});
  struct Case {
    const char* what;
    ZipLimits limits;
    bool refused;
  } cases[] = {
      {"defaults", {}, false},
      {"entries", {.max_entries = 2}, true},
      {"total", {.max_total_bytes = 5000}, true},
      {"per entry", {.max_entry_bytes = 2999}, true},
      {"SKILL.md", {.max_skill_md_bytes = 4}, true},
      {"ratio", {.ratio_floor_bytes = 100, .max_ratio = 0}, true},
  };
  for (const auto& c : cases) {
    // The run with defaults succeeds and leaves "b" behind. Without this removal the next case
    // would find it, and its check that nothing was installed would fail.
    fs::remove_all(claude("b"));
    auto r = install_skill_from_zip(path, kClaude, false, c.limits);
    if (c.refused) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), kZipTooLarge) << c.what;
      EXPECT_FALSE(fs::exists(claude("b"))) << c.what;
    } else {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    }
    EXPECT_TRUE(staging_left().empty()) << c.what;
  }
}

TEST_F(ZipInstallTest, SelectionAndOpeningErrors) {
  // Only a JSON true for a known tool selects it: the string "true", an unknown key, an empty
  // object and an array all count as no selection. The archive path does not exist, so getting
  // this error also shows that the selection is checked before the file is opened.
  for (const auto& apps : {OrderedJson{{"claude", "true"}}, OrderedJson::object(),
                           OrderedJson::array(), OrderedJson{{"gemini", true}}}) {
    EXPECT_EQ(install_skill_from_zip("/nowhere.zip", apps, false).error(), "请至少选择一个目标应用")
        << apps.dump();
  }
  const auto missing = install_skill_from_zip((home_.root() / "none.zip").string(), kClaude, false);
  EXPECT_EQ(missing.error().rfind("打开 ZIP 失败: ", 0), 0u) << missing.error();
  // The file opens but is no archive, which gives the "read" prefix; a missing file gives the
  // "open" prefix. Only the prefixes are compared, since the rest is the reason reported from
  // below.
  write_file(home_.root() / "text.zip", "not an archive");
  const auto bad = install_skill_from_zip((home_.root() / "text.zip").string(), kClaude, false);
  EXPECT_EQ(bad.error().rfind("读取 ZIP 失败: ", 0), 0u) << bad.error();
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(ZipInstallTest, ExtractionErrorsAndNames) {
  // The name comes from the front matter, then from the folder holding SKILL.md, then from the
  // file's stem, which loses only its last extension: "tool.v2.zip" gives "tool.v2". An empty
  // "name:" counts as absent, so the folder "s" wins over the stem "a". A name that cleans to
  // nothing is an error quoting the original text, with no fallback, while a single hyphen left
  // over is enough to install.
  struct Case {
    const char* what;
    const char* file;
    std::vector<ZipItem> items;
    std::string want;  // error text, or "=" + installed name
  } cases[] = {
      {"fallback from the file stem", "tool.v2.zip", {{"SKILL.md", "x"}}, "=tool.v2"},
      {"single top folder",
       "a.zip",
       {{"pdf-tools/SKILL.md", "x"}, {"pdf-tools/r.txt", "r"}},
       "=pdf-tools"},
      {"deep folder names the skill", "a.zip", {{"pack/tools/x/SKILL.md", "x"}}, "=x"},
      {"empty front-matter name falls back", "a.zip", {{"s/SKILL.md", "---\nname:\n---\n"}}, "=s"},
      {"lower-case skill.md", "a.zip", {{"skill.md", "x"}}, "ZIP 内未找到 SKILL.md"},
      {"dots only", "a.zip", {{"SKILL.md", "---\nname: ...\n---\n"}}, "技能名称无效: ..."},
      {"Chinese only", "a.zip", {{"SKILL.md", "---\nname: 技能\n---\n"}}, "技能名称无效: 技能"},
      {"Chinese with a hyphen", "a.zip", {{"SKILL.md", "---\nname: 数据-工具\n---\n"}}, "=-"},
      {"not UTF-8",
       "a.zip",
       {{"SKILL.md", "\xff\xfe"}},
       "读取 SKILL.md 失败: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Several cases share an archive name and could install the same skill, so each one starts
    // without the folder and cannot be answered with "EXISTS:".
    fs::remove_all(home_.home() / ".claude");
    const auto path = zip(c.file, c.items);
    auto r = install_skill_from_zip(path, kClaude, false);
    if (c.want.rfind("=", 0) == 0) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(r->name, c.want.substr(1)) << c.what;
      EXPECT_TRUE(fs::exists(claude(r->name) / "SKILL.md")) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.want) << c.what;
    }
    EXPECT_TRUE(staging_left().empty()) << c.what;
  }
}

TEST_F(ZipInstallTest, DuplicatePathsLastOneWins) {
  // "./a.txt" and "a.txt" differ as text but resolve to the same file, and the later entry
  // replaces the earlier.
  const auto path = zip("d.zip", {{"SKILL.md", "x"}, {"a.txt", "first"}, {"./a.txt", "second"}});
  ASSERT_TRUE(install_skill_from_zip(path, kClaude, false).ok());
  EXPECT_EQ(read_file(claude("d") / "a.txt"), "second");
}

// A result is the prefix to strip from each entry, ending in a slash, or empty when SKILL.md is at
// the top; "!" in the table stands for the error. A shallower SKILL.md wins even when a nested one
// is listed first, as with "skill/sub/", and archive order decides between equals, so "b/" comes
// before "a/".
TEST(ZipSkillRoot, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {"top", {"scripts/run.py", "SKILL.md"}, ""},
      {"single first segment", {"pdf-tools/a.txt", "pdf-tools/SKILL.md"}, "pdf-tools/"},
      {"two first segments", {"README.md", "skill/SKILL.md", "skill/a.txt"}, "skill/"},
      {"archive order decides", {"b/SKILL.md", "a/SKILL.md"}, "b/"},
      {"nested skill is a plain file", {"skill/sub/SKILL.md", "skill/SKILL.md"}, "skill/"},
      {"deep", {"pack/tools/x/SKILL.md", "pack/tools/x/y"}, "pack/tools/x/"},
      {"none", {"skill.md", "x/readme"}, "!"},
  };
  for (const auto& c : cases) {
    auto r = find_zip_skill_root(c.paths);
    if (c.want == "!") {
      EXPECT_EQ(r.error(), "ZIP 内未找到 SKILL.md") << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(*r, c.want) << c.what;
    }
  }
}

TEST(SanitizeSkillName, Table) {
  EXPECT_EQ(sanitize_skill_name("My Skill (v2)"), "MySkillv2");
  EXPECT_EQ(sanitize_skill_name("  pdf-tools.v2 \t"), "pdf-tools.v2");
  // A name of dots alone cleans to nothing, so it can never name the current or the parent folder.
  // In the last row the slashes are dropped and the dots stay, leaving "....etc", which is one
  // ordinary folder name and not a way upwards.
  EXPECT_EQ(sanitize_skill_name(".."), "");
  EXPECT_EQ(sanitize_skill_name("数据-工具"), "-");
  EXPECT_EQ(sanitize_skill_name("../../etc"), "....etc");
}

}  // namespace
}  // namespace lumenhold::skills
