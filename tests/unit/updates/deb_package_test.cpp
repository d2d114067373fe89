/*
 * Checks how a Debian package's control data is read and when a downloaded package is accepted.
 * Packages come from the in-memory builder, mostly with one part changed or damaged, and where
 * dpkg-deb is installed also from the real tool. The reader is tested on bytes alone; the check on
 * top of it takes a file and the offered version, and wraps the reader's error in its own
 * sentence. The messages are compared word for word, so a changed wording must be changed here
 * too.
 */
#include "updates/deb_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "unit/support/temp_home.h"
#include "unit/updates/deb_builder.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::write_file;
using testing::ar_member;
using testing::DebParts;
using testing::gzip;
using testing::make_deb;
using testing::tar_archive;

// Starts from the defaults of DebParts, which make a valid package, so a row states just the part
// it changes.
std::string with(const std::function<void(DebParts&)>& change) {
  DebParts parts;
  change(parts);
  return make_deb(parts);
}

// A package's bytes with the control member's gzip cut short.
std::string cut_gzip() {
  std::string control = gzip(tar_archive({{"./control", DebParts{}.control}}));
  // The ar header is written afterwards with the shortened size, so the archive around the member
  // stays sound and the gzip stream is the one thing broken.
  control.resize(control.size() / 2);
  return "!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("control.tar.gz", control);
}

// The errors tell damage apart by kind: an ar size that is no number is a damaged file, while a
// size of 9999 with four bytes behind it is an incomplete one. A cut at 30 bytes leaves the 8-byte
// magic and 22 of the first header's 60 bytes.
TEST(ReadDebControl, Table) {
  const std::string good = make_deb({});
  // A control member that unpacks past its bound: megabytes of zeros.
  std::string bomb = "!<arch>\n" + ar_member("debian-binary", "2.0\n") +
                     ar_member("control.tar.gz", gzip(std::string(5u << 20, '\0')));
  std::string bad_checksum = with([](DebParts& p) { p.control_member = "control.tar"; });
  // The magic is 8 bytes, then come a 60-byte header, the 4 bytes of "2.0\n" and the control
  // member's header, so its tar begins at 132 and the checksum field at 280. The member is left
  // uncompressed so that this byte belongs to the tar itself. Flipping the low bit turns one octal
  // digit into another, which leaves the field readable but wrong.
  bad_checksum[8 + 60 + 4 + 60 + 148] ^= 1;  // the control tar's first header
  std::string bad_fmag = good;
  // Offset 58 in an ar header is the first of the two end mark bytes.
  bad_fmag[8 + 58] = 'x';
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;  // "package version architecture", or the error
  } cases[] = {
      {"a package as the build makes it", good, "lumenhold 9.9.9 amd64"},
      {"an uncompressed control member",
       with([](DebParts& p) { p.control_member = "control.tar"; }), "lumenhold 9.9.9 amd64"},
      {"other files before the control file, folded fields, any case", with([](DebParts& p) {
         p.control_files_before = {{"./", ""}, {"./md5sums", "x  y\n"}, {"./postinst", "#!"}};
         // The line " Package: other" starts with a space, so it continues the description and
         // must not count as a field. The version keeps its own colon, and the blanks around the
         // package name go. No architecture is given, which is why the wanted text ends in a
         // space.
         p.control =
             "Source: x\nDescription: a\n Package: other\npackage:  lumenhold \nVERSION: "
             "1:2.0-1\n";
       }),
       "lumenhold 1:2.0-1 "},
      {"a member named with an underscore before the control member",
       "!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("_gpgorigin", "sig") +
           ar_member("control.tar.gz", gzip(tar_archive({{"./control", DebParts{}.control}}))),
       "lumenhold 9.9.9 amd64"},
      {"23 bytes of text", "this is not a package\n\n", "不是 ar 归档"},
      {"nothing", "", "不是 ar 归档"},
      {"only the magic", "!<arch>\n", "第一个成员不是 debian-binary"},
      {"another first member", "!<arch>\n" + ar_member("control.tar.gz", "x"),
       "第一个成员不是 debian-binary"},
      {"a format of another major version", with([](DebParts& p) { p.debian_binary = "3.0\n"; }),
       "格式版本 3.0 不受支持"},
      {"the data member where the control one belongs",
       "!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("data.tar.gz", "x"),
       "缺少 control.tar 成员"},
      {"no member after debian-binary", "!<arch>\n" + ar_member("debian-binary", "2.0\n"),
       "缺少 control.tar 成员"},
      {"a control member packed with xz",
       with([](DebParts& p) { p.control_member = "control.tar.xz"; }),
       "control.tar 的压缩方式不受支持: control.tar.xz"},
      {"a control member whose gzip stream is cut", cut_gzip(), "control.tar 已损坏"},
      {"a control member that is no gzip",
       "!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("control.tar.gz", "plain"),
       "control.tar 已损坏"},
      {"a tar header whose checksum is wrong", bad_checksum, "control.tar 已损坏"},
      {"a control member without the control file",
       "!<arch>\n" + ar_member("debian-binary", "2.0\n") +
           ar_member("control.tar", tar_archive({{"./md5sums", "x"}, {"./controls", "y"}})),
       "control.tar 中没有 control 文件"},
      {"a control file without a version",
       with([](DebParts& p) { p.control = "Package: lumenhold\n Version: 1\n"; }),
       "control 文件缺少 Package 或 Version"},
      {"a control file with an empty package",
       with([](DebParts& p) { p.control = "Package:\nVersion: 1\n"; }),
       "control 文件缺少 Package 或 Version"},
      {"an ar header without its end mark", bad_fmag, "文件已损坏"},
      {"an ar size that is no number",
       "!<arch>\n" + std::string("debian-binary   1700000000  0     0     100644  2x        `\n"),
       "文件已损坏"},
      {"a member larger than the file",
       "!<arch>\n" + std::string("debian-binary   1700000000  0     0     100644  9999      `\n") +
           "2.0\n",
       "文件不完整"},
      {"a file cut inside its first header", good.substr(0, 30), "文件不完整"},
      {"a control member unpacking past its bound", bomb, "控制信息过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_deb_control(c.bytes);
    // Both outcomes become one string, so a row that should fail but reads shows the fields it
    // got.
    EXPECT_EQ(r ? r->package + " " + r->version + " " + r->architecture : r.error(), c.want);
  }
}

// Only the first kDebHeadLimit bytes are read: a control member that ends
// past them is too large, whatever follows.
TEST(ReadDebControl, AControlMemberPastTheReadBoundIsTooLarge) {
  // The padding member's data alone is as long as the bound, so the control member has to start
  // beyond it.
  std::string deb = "!<arch>\n" + ar_member("debian-binary", "2.0\n") +
                    ar_member("_padding", std::string(kDebHeadLimit, 'p')) +
                    ar_member("control.tar", tar_archive({{"./control", DebParts{}.control}}));
  EXPECT_EQ(read_deb_control(deb).error(), "控制信息过大");
  // The cut falls inside the padding's data, yet the answer must be the same as for the whole
  // file: too large, not incomplete.
  EXPECT_EQ(read_deb_control(std::string_view(deb).substr(0, kDebHeadLimit)).error(),
            "控制信息过大");
  // The same member within the bound reads, whatever the file holds after it.
  std::string small = make_deb({}) + std::string(2 * kDebHeadLimit, 'x');
  // The trailing bytes form no valid ar member, so this also shows that nothing after the control
  // member is parsed.
  EXPECT_TRUE(read_deb_control(small)) << read_deb_control(small).error();
}

// What the system's own tool makes is read as it reads it.
TEST(ReadDebControl, APackageBuiltByDpkgDeb) {
  if (std::system("command -v dpkg-deb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dpkg-deb";
  lumenhold::testing::TempHome home;
  const fs::path tree = home.root() / "tree";
  write_file(tree / "DEBIAN/control",
             "Package: lumenhold\nVersion: 3.4.5\nArchitecture: all\nMaintainer: A <a@b.c>\n"
             "Description: test\n");
  write_file(tree / "usr/share/doc/lumenhold/x", "x\n");
  const fs::path gz = home.root() / "gz.deb";
  const fs::path xz = home.root() / "xz.deb";
  // The option records root as the owner of the packed files, whoever runs the test.
  const std::string build = "dpkg-deb --root-owner-group -b ";
  ASSERT_EQ(
      std::system((build + "-Zgzip " + tree.string() + " " + gz.string() + " >/dev/null").c_str()),
      0);
  ASSERT_EQ(
      std::system((build + "-Zxz " + tree.string() + " " + xz.string() + " >/dev/null").c_str()),
      0);
  // The offered version may carry a leading v or, as in the call below, none. This package's
  // architecture is "all", which is accepted too.
  EXPECT_TRUE(check_deb_package(gz, "v3.4.5")) << check_deb_package(gz, "v3.4.5").error();
  // The xz package is sound, but its control member cannot be unpacked here, so it is refused with
  // the name of that member.
  EXPECT_EQ(check_deb_package(xz, "3.4.5").error(),
            "下载的文件不是 Lumenhold 的 Debian 安装包（control.tar 的压缩方式不受支持: "
            "control.tar.xz）");
}

TEST(CheckDebPackage, OnlyThisProgramAtTheOfferedVersion) {
  lumenhold::testing::TempHome home;
  // Every row is written under this one name, so the verdict can come only from the bytes and the
  // offered version.
  const fs::path file = home.root() / "lumenhold_9.9.9_amd64.deb";
  const std::string refused = "下载的文件不是 Lumenhold 的 Debian 安装包（";
  struct Case {
    const char* what;
    std::string bytes;
    const char* offered;
    std::string want;  // "" for accepted
  } cases[] = {
      {"this program at that version", testing::lumenhold_deb("9.9.9", 300000), "v9.9.9", ""},
      {"a tag with the dot of its file name", testing::lumenhold_deb("9.9.9"), "v9.9.9.", ""},
      {"another version", testing::lumenhold_deb("9.9.8"), "v9.9.9",
       refused + "版本为 9.9.8，不是 v9.9.9）"},
      {"another package",
       with([](DebParts& p) { p.control = "Package: lumenhold-tools\nVersion: 9.9.9\n"; }),
       "v9.9.9", refused + "软件包名为 lumenhold-tools）"},
      {"a name with bytes that are no text", with([](DebParts& p) {
         // The name is 62 bytes long. The two that are no text each show as a question mark, and
         // the message keeps 40 characters, the two marks and 38 of the letters, before the
         // ellipsis.
         p.control = "Package: \x01\xff" + std::string(60, 'n') + "\nVersion: 9.9.9\n";
       }),
       "v9.9.9", refused + "软件包名为 ??" + std::string(38, 'n') + "…）"},
      {"23 bytes", "this is not a package\n\n", "v9.9.9", refused + "不是 ar 归档）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.bytes);
    Status s = check_deb_package(file, c.offered);
    EXPECT_EQ(s ? "" : s.error(), c.want);
  }
  // Nothing there, or a FIFO in its place, is said and never waited on.
  fs::remove(file);
  // Only the start of the message is fixed for a missing file; the reason after it is left open.
  EXPECT_TRUE(check_deb_package(file, "v9.9.9").error().starts_with(refused));
  // A plain open for reading would block on this FIFO, since nothing ever opens its writing end.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(check_deb_package(file, "v9.9.9").error(), refused + "不是普通文件）");
}

}  // namespace
}  // namespace lumenhold::updates
