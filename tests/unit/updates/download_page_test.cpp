/*
 * Tests the path from a download page to a saved installer: comparing versions, finding installer
 * names in the page's HTML, picking one, then fetching and opening it. The first tests call the
 * pure functions with fixed text. The fixture then serves a page and a package on loopback, points
 * the page's address at that server and puts a recording xdg-open first in PATH, so a whole check
 * or download runs without a desktop. A test changes the page or the payload before its call, and
 * the server answers with what they hold at that moment. Progress steps are collected and compared
 * as well as results.
 */
#include "updates/download_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/data_dir.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"
#include "unit/updates/deb_builder.h"
#include "unit/updates/update_signing.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::LoopbackHttpServer;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;

// Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 1.2 equals
// 1.2.0. Leading blanks and any run of v or V are skipped, a trailing dot changes nothing, and
// "3-beta" ranks the same as 3.0.0. The empty string equals 0.0.0 and is no error.
TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.10.0", "1.9.9", 1},  {"1.2", "1.2.0", 0}, {"v1.4.2.", "1.4.2", 0},
      {"1.4.2.1", "1.4.2", 1}, {"vV1.2", "1.2", 0}, {"3-beta", "3.0.0", 0},
      {"1.9", "1.10", -1},     {" v2.0 ", "2", 0},  {"", "0.0.0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// The expected entries hold the version, the file name and the address. The version keeps the
// digits and dots after the first underscore, so Lumenhold_1.4.2.deb gives "v1.4.2." with its last
// dot, while Lumenhold_2.0.0_amd64.deb gives a clean "v2.0.0". A name without a link that names it
// is looked for under /releases/. A name found both in a link and in its text is listed twice, and
// a v before the digits makes it no candidate.
TEST(InstallerCandidates, FoundOnThePage) {
  const std::string page_url = "https://dl.example/";
  struct Case {
    const char* page;
    std::vector<InstallerCandidate> expected;
  } cases[] = {
      // A name ends at the first character outside the name characters.
      {"<p>Lumenhold_1.4.2 setup.deb</p>",
       {{"v1.4.2", "Lumenhold_1.4.2", "https://dl.example/releases/Lumenhold_1.4.2"}}},
      {R"(<a href="/files/Lumenhold_1.4.2.deb">x</a>)",
       {{"v1.4.2.", "Lumenhold_1.4.2.deb", "https://dl.example/files/Lumenhold_1.4.2.deb"}}},
      {R"(<a href="files/Lumenhold_2.0.0_amd64.deb">)",
       {{"v2.0.0", "Lumenhold_2.0.0_amd64.deb",
         "https://dl.example/files/Lumenhold_2.0.0_amd64.deb"}}},
      // A name linked to another origin, or to plain http, is not offered: its
      // file is never fetched. The link's text names it too.
      {R"(<a href="https://evil.example/Lumenhold_1.5.0.deb">)", {}},
      {R"(<a href="http://dl.example/Lumenhold_1.5.0.deb">Lumenhold_1.5.0.deb</a>)", {}},
      {R"(<a href="//mirror.example/Lumenhold_9.9.9.deb">Lumenhold_9.9.9.deb</a> )"
       R"(<a href="/f/Lumenhold_1.5.0.deb">x</a>)",
       {{"v1.5.0.", "Lumenhold_1.5.0.deb", "https://dl.example/f/Lumenhold_1.5.0.deb"}}},
      // The last link does not name the file.
      {R"(<a href="/other.zip">Lumenhold_1.6.0.AppImage</a>)",
       {{"v1.6.0.", "Lumenhold_1.6.0.AppImage",
         "https://dl.example/releases/Lumenhold_1.6.0.AppImage"}}},
      {"Lumenhold_v1.4.2.deb Lumenhold_", {}},
      // The package build's own name, beside the other spelling, in page order.
      {R"(<a href="/pool/lumenhold_3.3.0_amd64.deb">lumenhold_3.3.0_amd64.deb</a> Lumenhold_3.2.0.deb)",
       {{"v3.3.0", "lumenhold_3.3.0_amd64.deb",
         "https://dl.example/pool/lumenhold_3.3.0_amd64.deb"},
        {"v3.3.0", "lumenhold_3.3.0_amd64.deb",
         "https://dl.example/pool/lumenhold_3.3.0_amd64.deb"},
        {"v3.2.0.", "Lumenhold_3.2.0.deb", "https://dl.example/releases/Lumenhold_3.2.0.deb"}}},
      // Other letter cases are still no installer.
      {"LUMENHOLD_1.0.0.deb lumenHold_1.0.0.deb", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collect_installer_candidates(c.page, page_url), c.expected) << c.page;
}

TEST(InstallerCandidates, NewestInstallerWins) {
  const std::string page_url = "https://dl.example/";
  auto pick = [&](const char* page) {
    auto best = pick_newest_installer(collect_installer_candidates(page, page_url));
    return best ? best->file_name : std::string("none");
  };
  EXPECT_EQ(pick("Lumenhold_1.4.2.deb Lumenhold_1.4.2_amd64.AppImage"),
            "Lumenhold_1.4.2_amd64.AppImage");  // a tie goes to the later one
  // The newer version is listed first, so neither page order nor text order could pick it, and the
  // suffix counts in capitals too.
  EXPECT_EQ(pick("Lumenhold_1.10.0.DEB Lumenhold_1.9.9.deb"), "Lumenhold_1.10.0.DEB");
  // A signature beside a package ends in .sig, so it is no installer even though .deb is part of
  // its name.
  EXPECT_EQ(pick("Lumenhold_3.0.0.zip Lumenhold_3.0.0.deb.sig Lumenhold_3.0.0.exe"), "none");
  EXPECT_EQ(pick("Lumenhold_2.0.0.appimage"), "Lumenhold_2.0.0.appimage");
}

TEST(InstallerCandidates, TheInstallKindWinsATieAndOtherMachinesArePassedOver) {
  const std::string page_url = "https://dl.example/";
  auto pick = [&](const char* page, std::string_view preferred) {
    auto best = pick_newest_installer(collect_installer_candidates(page, page_url), preferred);
    return best ? best->file_name : std::string("none");
  };
  // The AppImage comes last and would win the tie, so choosing the .deb below proves that the
  // preferred kind goes before page order. The preference is given in lower case and still matches
  // ".AppImage".
  const char* page = "Lumenhold_1.4.2_amd64.deb Lumenhold_1.4.2_x86_64.AppImage";
  EXPECT_EQ(pick(page, ".deb"), "Lumenhold_1.4.2_amd64.deb");
  EXPECT_EQ(pick(page, ".appimage"), "Lumenhold_1.4.2_x86_64.AppImage");
  EXPECT_EQ(pick(page, ""), "Lumenhold_1.4.2_x86_64.AppImage");
  // A newer version still wins over the preferred kind.
  EXPECT_EQ(pick("Lumenhold_1.4.2.deb Lumenhold_1.5.0.AppImage", ".deb"),
            "Lumenhold_1.5.0.AppImage");

  // Packages say amd64 and arm64 where the machine is called x86_64 and aarch64, so both spellings
  // must meet, in any letter case. A name with "all" or without a machine fits everywhere.
  struct Case {
    const char* name;
    const char* machine;
    bool fits;
  } cases[] = {
      {"Lumenhold_1.0.0_amd64.deb", "x86_64", true},
      {"Lumenhold_1.0.0_arm64.deb", "x86_64", false},
      {"Lumenhold_1.0.0_arm64.deb", "aarch64", true},
      {"Lumenhold_1.0.0-aarch64.AppImage", "x86_64", false},
      {"Lumenhold_1.0.0.deb", "x86_64", true},  // no machine named
      {"Lumenhold_1.0.0_all.deb", "aarch64", true},
      {"Lumenhold_1.0.0_AMD64.deb", "x86_64", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installer_fits_machine(c.name, c.machine), c.fits) << c.name << " " << c.machine;
}

// A download page and its installer on loopback, with a stand-in xdg-open.
class DownloadPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    const char* path = std::getenv("PATH");
    // home_ is built before SetUp runs, so this is the PATH it has already changed. Keeping it
    // behind bin_ leaves its do-nothing commands in reach.
    saved_path_ = path ? path : "";
    bin_ = home_.root() / "bin";
    // The address is written to a temporary name and then renamed, so the file "opened" appears
    // only once its text is complete and a waiting test cannot read half of it.
    write_file(bin_ / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$(dirname \"$0\")/opened.tmp\"\n"
               "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    env_.emplace("LUMENHOLD_DOWNLOAD_PAGE_URL", server_.url().c_str());
  }
  // Members are destroyed after TearDown, so home_ still restores the environment from before the
  // test.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The opener may finish after the download has returned, hence the wait. If it never runs, this
  // gives an empty string after the deadline and the caller's comparison fails.
  std::string wait_opened() {
    (void)lumenhold::testing::eventually([&] { return fs::exists(bin_ / "opened"); });
    return fs::exists(bin_ / "opened") ? read_file(bin_ / "opened") : std::string();
  }

  Result<UpdateInstallResult> download() {
    return download_and_open_update("3.2.11", [this](const foundation::ProgressEvent& e) {
      // Steps are percentages, so the total stays at 100 whatever the file's size.
      EXPECT_EQ(e.total, 100u);
      steps_.push_back(e.step);
    });
  }

  std::string page_ = R"(<a href="/files/Lumenhold_9.1.0_amd64.deb">Lumenhold_9.1.0_amd64.deb</a>)";
  std::string payload_ = testing::lumenhold_deb("9.1.0", 300000);
  bool declare_length_ = true;
  std::vector<std::uint32_t> steps_;
  lumenhold::testing::TempHome home_;
  // Declared after page_, payload_ and declare_length_, which the handler reads through `this`:
  // they are built before the server and destroyed after it. Any path but the page and the one
  // package gets a 404.
  LoopbackHttpServer server_{
      [this](const lumenhold::testing::SeenRequest& r, LoopbackHttpServer::Connection& c) {
        if (r.target == "/") {
          c.write(LoopbackHttpServer::response(200, page_));
        } else if (r.target == "/files/Lumenhold_9.1.0_amd64.deb") {
          testing::serve_download(c, payload_, declare_length_);
        } else {
          c.write(LoopbackHttpServer::response(404, "no"));
        }
      }};
  // Optional because the address is known only once the server exists, so SetUp fills it in.
  std::optional<lumenhold::testing::ScopedEnv> env_;
  std::string saved_path_;
  fs::path bin_;
};

TEST_F(DownloadPageTest, CheckReportsTheNewestInstaller) {
  auto r = check_app_update("3.2.11");
  ASSERT_TRUE(r) << r.error();
  const auto j = to_json(*r);
  // The whole text is compared, so the order of the keys counts as much as the values. The release
  // address is the page itself, and notes and date stay empty.
  EXPECT_EQ(j.dump(), R"({"currentVersion":"3.2.11","latestVersion":"v9.1.0","hasUpdate":true,)"
                      R"("releaseUrl":")" +
                          server_.url() +
                          R"(/","releaseNotes":"","publishedAt":"",)"
                          R"("assetName":"Lumenhold_9.1.0_amd64.deb","canAutoUpdate":true,)"
                          R"("installMode":"signed"})");
  // Where the button can only point to the download page, it says so.
  r->install_mode = "page";
  EXPECT_EQ(to_json(*r)["canAutoUpdate"], false);
  EXPECT_EQ(to_json(*r)["installMode"], "page");
}

TEST_F(DownloadPageTest, DownloadsIntoUpdatesAndOpensTheFolder) {
  auto r = download();
  ASSERT_TRUE(r) << r.error();
  const fs::path file = home_.data_dir() / "updates/Lumenhold_9.1.0_amd64.deb";
  EXPECT_EQ(r->file_path, file.string());
  EXPECT_EQ(read_file(file), payload_);
  EXPECT_EQ(lumenhold::testing::file_mode(file) & 0111, 0u);  // never executable
  // The folder is opened, not the package. The line break comes from the script's printf.
  EXPECT_EQ(wait_opened(), (home_.data_dir() / "updates").string() + "\n");
  // The shortest run with a known length is 5, 10, 85, 90, 100.
  ASSERT_GE(steps_.size(), 5u);
  EXPECT_EQ(steps_[0], 5u);
  EXPECT_EQ(steps_[1], 10u);
  // Covers the steps of the transfer, which may not fall back or pass 85. With seven steps it
  // checks indexes 2 to 4, and the last of these must be the 85 asserted below.
  for (std::size_t i = 2; i + 2 < steps_.size(); ++i) {
    EXPECT_GE(steps_[i], steps_[i - 1]);
    EXPECT_LE(steps_[i], 85u);
  }
  EXPECT_EQ(steps_[steps_.size() - 3], 85u);
  EXPECT_EQ(steps_[steps_.size() - 2], 90u);
  EXPECT_EQ(steps_.back(), 100u);
}

// A saved package is one of this program at the offered version, or it is
// removed and said so; the folder is opened only for one that is.
TEST_F(DownloadPageTest, OnlyAPackageOfThisProgramAtThatVersionIsKept) {
  const fs::path file = home_.data_dir() / "updates/Lumenhold_9.1.0_amd64.deb";
  const std::string refused = "下载的文件不是 Lumenhold 的 Debian 安装包（";
  struct Case {
    const char* what;
    std::string payload;
    std::string error;
  } cases[] = {
      {"23 bytes", "this is not a package\n\n", refused + "不是 ar 归档）"},
      {"another version", testing::lumenhold_deb("9.0.0"), refused + "版本为 9.0.0，不是 v9.1.0）"},
      {"a cut package", testing::lumenhold_deb("9.1.0").substr(0, 120), refused + "文件不完整）"},
  };
  // The payload is served under the 9.1.0 name in each row, so the refusal has to come from its
  // contents. The cut package ends at 120 bytes: the control member's header starts at 72, so only
  // 48 of its 60 bytes are there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    payload_ = c.payload;
    // Cleared so that the last step checked below belongs to this row's download.
    steps_.clear();
    auto r = download();
    EXPECT_EQ(r ? "saved" : r.error(), c.error);
    EXPECT_FALSE(fs::exists(file));
    // Step 90 comes only after the package has passed its check, so a refused one must stop short
    // of it.
    EXPECT_LT(steps_.back(), 90u);
    EXPECT_FALSE(fs::exists(bin_ / "opened"));
  }
}

TEST_F(DownloadPageTest, WithoutALengthOnlyTheFixedSteps) {
  declare_length_ = false;
  auto r = download();
  ASSERT_TRUE(r) << r.error();
  // With no length there is no share to report, so the steps between 10 and 90 drop out, the 85
  // included. The file must still arrive whole.
  EXPECT_EQ(steps_, (std::vector<std::uint32_t>{5, 10, 90, 100}));
  EXPECT_EQ(read_file(home_.data_dir() / "updates/Lumenhold_9.1.0_amd64.deb"), payload_);
}

TEST_F(DownloadPageTest, NothingNewerStopsAfterTheFirstStep) {
  page_ = "Lumenhold_3.2.11_amd64.deb";
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Already on the latest version");
  // Step 5 belongs to reading the page; 10 would mean that a fetch of the installer had begun.
  EXPECT_EQ(steps_, (std::vector<std::uint32_t>{5}));
  // The same page is an error for a download but a normal answer for a check, which just reports
  // no update.
  auto check = check_app_update("3.2.11");
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->has_update);
}

// What a check and a download make of pages that list the package build's
// own names, for a program at 3.2.11.
TEST_F(DownloadPageTest, ThePackageBuildsOwnNamesAreFound) {
  // The second row puts the newest version in the middle, so position cannot explain the choice.
  // The last row offers only an arm64 package, which counts as no installer at all although 9.0.0
  // is newer.
  struct Case {
    const char* page;
    bool has_update;
    const char* latest;  // the check's latestVersion, or its error
  } cases[] = {
      {"lumenhold_3.3.0_amd64.deb", true, "v3.3.0"},
      {"Lumenhold_3.2.12.deb lumenhold_3.3.0_amd64.deb lumenhold_3.2.13_amd64.deb", true, "v3.3.0"},
      {"lumenhold_3.2.11_amd64.deb", false, "v3.2.11"},
      {"lumenhold_3.2.11_amd64.deb lumenhold_3.1.0_amd64.deb Lumenhold_2.0.0.deb", false,
       "v3.2.11"},
      {"lumenhold_9.0.0_arm64.deb", false, "下载页未找到可用安装包"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    page_ = c.page;
    auto r = check_app_update("3.2.11");
    // In a failing row `latest` holds the error and has_update is not looked at. If a row meant to
    // succeed fails, the comparison shows its error beside the wanted version.
    if (!r) {
      EXPECT_EQ(r.error(), c.latest);
      continue;
    }
    EXPECT_EQ(r->has_update, c.has_update);
    EXPECT_EQ(r->latest_version, c.latest);
    // Downloads are tried only where nothing is newer, since the server does not hold the packages
    // these pages name.
    if (!c.has_update) {
      EXPECT_EQ(download().error(), "Already on the latest version");
    }
  }
}

TEST_F(DownloadPageTest, PageFaultsAreReported) {
  page_ = "nothing here";
  EXPECT_EQ(check_app_update("1.0.0").error(), "下载页未找到可用安装包");
  // Overrides the fixture's address until the test ends; the handler answers this path with a 404,
  // whose status and reason must reach the message.
  lumenhold::testing::ScopedEnv gone("LUMENHOLD_DOWNLOAD_PAGE_URL",
                                     (server_.url() + "/missing").c_str());
  EXPECT_EQ(check_app_update("1.0.0").error(), "下载页返回 404 Not Found");
}

}  // namespace
}  // namespace lumenhold::updates
