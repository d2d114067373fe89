/*
 * Runs the update from feed to restart against a loopback server that hands out the feed, both
 * programs, a download page and packages. feed() builds the manifest, install() records the
 * progress steps, and the hooks record lock and restart calls instead of performing them. The
 * server reads the fixture's fields when a request arrives, so a test sets them before it calls
 * install(). When the package manager owns the target, the flow changes: the package from the page
 * is saved and the programs stay as they are. Signature checks and the file name rule are also
 * tested on their own.
 */
#include "updates/signed_update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "foundation/data_dir.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/updates/deb_builder.h"
#include "unit/updates/update_signing.h"
#include "updates/minisign.h"
#include "updates/saved_update.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using lumenhold::testing::LoopbackHttpServer;
using lumenhold::testing::read_file;
using lumenhold::testing::write_file;

TEST(Minisign, VerifiesOnlyTheSignedBytesWithTheBuiltInKey) {
  const std::string key = testing::test_public_key();
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(builtin_update_public_key(), key);  // the test build carries the test key
  const std::string sig = testing::test_signature("payload");
  EXPECT_TRUE(verify_minisign(key, sig, "payload"));
  // One changed letter in the message must break the signature; below, a valid signature of
  // another message must fail too.
  EXPECT_FALSE(verify_minisign(key, sig, "payloaD"));
  EXPECT_FALSE(verify_minisign(key, "", "payload"));
  EXPECT_FALSE(verify_minisign(key, testing::test_signature("other"), "payload"));
  EXPECT_FALSE(check_public_key("not a key"));
  // This form signs the BLAKE2b-512 digest of the message instead of the message itself. The
  // verifier must accept both forms under the same key and still notice a changed message.
  const std::string prehashed = testing::test_signature("payload", /*prehashed=*/true);
  EXPECT_TRUE(verify_minisign(key, prehashed, "payload"));
  EXPECT_FALSE(verify_minisign(key, prehashed, "payloaD"));
}

TEST(Minisign, DevelopmentKeyInstallsOnlyWhenAskedTo) {
  {
    // The inner block ends this override before the next one begins, so the two settings of the
    // same variable do not overlap.
    lumenhold::testing::ScopedEnv unset("LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY", nullptr);
    Status s = check_builtin_update_key_usable();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("没有内置发布签名公钥"), std::string::npos);
  }
  lumenhold::testing::ScopedEnv accept("LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY", "1");
  EXPECT_TRUE(check_builtin_update_key_usable());
}

TEST(UpdateFileName, LastSegmentOrFallback) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://dl.example/files/Lumenhold_1.4.2_amd64.deb", "Lumenhold_1.4.2_amd64.deb"},
      {"https://dl.example/files/", "Lumenhold-update"},
      {"https://dl.example", "Lumenhold-update"},
      {"https://dl.example/a%20b.AppImage", "a%20b.AppImage"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_file_name(c.url), c.name) << c.url;
}

class SignedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    target_ = home_.root() / "app/lumenhold";
    window_ = home_.root() / "app/lumenhold-window";
    write_file(target_, "old program");
    write_file(window_, "old window");
    fs::permissions(target_, fs::perms(0755));
    // server_ is a member and so exists before SetUp, which is why its address can be used here.
    env_.emplace("LUMENHOLD_UPDATE_FEED_URL", server_.url("/latest.json").c_str());
    // The hooks only append to events_, so a test can check both which were called and in what
    // order: release then restart on success, release then reclaim on a failed replacement.
    hooks_ = UpdaterHooks{
        .version = "3.2.11",
        .target = target_,
        .release_instance_lock = [this] { events_.push_back("release"); },
        .reclaim_instance_lock = [this] { events_.push_back("reclaim"); },
        .restart_into = [this](const fs::path& p) { events_.push_back("restart " + p.string()); }};
  }

  // The feed's entry: the entry program at `path`, the window program at
  // /files/window with `window_signature` (by default its right one).
  void feed(const std::string& version, const std::string& path, const std::string& signature,
            std::optional<std::string> window_signature = std::nullopt) {
    // The default signature is computed now, from the present window_payload_. A test that changes
    // this payload must do so before calling feed(), or the signature will not match what the
    // server sends.
    const std::string window_sig =
        window_signature ? *window_signature : testing::test_signature(window_payload_);
    // The pieces join into platforms.<key> holding url, signature and a nested window object with
    // its own pair. Values are pasted in without escaping, which works for base64 signatures and
    // plain URLs but not for text with quotes or backslashes.
    feed_ = R"({"version":")" + version + R"(","platforms":{")" + feed_platform_key() +
            R"(":{"url":")" + server_.url(path) + R"(","signature":")" + signature +
            R"(","window":{"url":")" + server_.url("/files/window") + R"(","signature":")" +
            window_sig + R"("}}}})";
  }
  // Steps are appended and never cleared here, so a test that installs more than once clears
  // steps_ itself before checking them. key_usable_ stands for the outcome of the check on the
  // built-in key, which lets a test act as a build without one.
  Result<UpdateInstallResult> install() {
    return install_app_update(
        hooks_, [this](const foundation::ProgressEvent& e) { steps_.push_back(e.step); },
        testing::test_public_key(), key_usable_);
  }

  lumenhold::testing::TempHome home_;
  UpdaterHooks hooks_;
  fs::path target_;
  fs::path window_;
  std::string feed_;
  // The two programs differ in text and length, so a mix-up of the two downloads would show when
  // the files are read back.
  std::string payload_ = "#!/bin/sh\necho new\n" + std::string(200000, '#');
  std::string window_payload_ = "#!/bin/sh\necho new window\n" + std::string(150000, '#');
  std::string page_;
  std::string deb_payload_ = testing::lumenhold_deb("9.1.0", 200000);
  // When false, serve_download leaves out the length, and progress cannot be worked out as a share
  // of the whole.
  bool declare_length_ = true;
  std::vector<std::uint32_t> steps_;
  std::vector<std::string> events_;
  Status key_usable_ = Ok();
  // The server is declared after the fields its handler reads. Members are destroyed in reverse
  // order, so it goes before them. The order of the branches matters as well: /files/window and
  // names ending in .deb would also match the /files/ prefix, and would get payload_ if that test
  // came first.
  LoopbackHttpServer server_{
      [this](const lumenhold::testing::SeenRequest& r, LoopbackHttpServer::Connection& c) {
        if (r.target == "/latest.json") {
          c.write(LoopbackHttpServer::response(200, feed_));
        } else if (r.target == "/files/window") {
          testing::serve_download(c, window_payload_, declare_length_);
        } else if (r.target == "/") {
          c.write(LoopbackHttpServer::response(200, page_));
        } else if (r.target.ends_with(".deb")) {
          testing::serve_download(c, deb_payload_, declare_length_);
        } else if (r.target.starts_with("/files/")) {
          testing::serve_download(c, payload_, declare_length_);
        } else {
          c.write(LoopbackHttpServer::response(404, "no"));
        }
      }};
  std::optional<lumenhold::testing::ScopedEnv> env_;
};

TEST_F(SignedUpdateTest, NothingNewerStopsAfterTheFirstStep) {
  // The feed offers exactly the running version, and equal does not count as newer.
  feed("3.2.11", "/files/lumenhold", testing::test_signature(payload_));
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "当前已经是最新版本");
  // A run that goes on sends 10 next, so a lone 5 shows that it stopped at the version check.
  EXPECT_EQ(steps_, (std::vector<std::uint32_t>{5}));
}

TEST_F(SignedUpdateTest, AVerifiedUpdateReplacesBothProgramsAndRestarts) {
  feed("9.0.0", "/files/lumenhold-9.0.0", testing::test_signature(payload_));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->latest_version, "9.0.0");
  EXPECT_EQ(r->file_name, "lumenhold-9.0.0");
  // The programs themselves were replaced, so there is no saved file for the user to open.
  EXPECT_EQ(r->file_path, "");
  EXPECT_EQ(read_file(target_), payload_);
  EXPECT_EQ(read_file(window_), window_payload_);
  EXPECT_EQ(lumenhold::testing::file_mode(target_) & 0777, 0755u);
  EXPECT_EQ(lumenhold::testing::file_mode(window_) & 0777, 0755u);
  // The lock is given up before the restart, and on success it is not taken back.
  EXPECT_EQ(events_, (std::vector<std::string>{"release", "restart " + target_.string()}));
  ASSERT_GE(steps_.size(), 5u);
  EXPECT_EQ(steps_[0], 5u);
  EXPECT_EQ(steps_[1], 10u);
  // Skips 5 and 10 at the front and the last two steps, 92 and 100. With 5, 10, 40, 90, 92, 100 it
  // checks 40 and 90. Adding to i instead of subtracting from size() keeps the unsigned arithmetic
  // from wrapping.
  for (std::size_t i = 2; i + 2 < steps_.size(); ++i) EXPECT_LE(steps_[i], 90u);
  // Third from the end is the last download step, which must reach 90 exactly once both programs
  // are in.
  EXPECT_EQ(steps_[steps_.size() - 3], 90u);
  EXPECT_EQ(steps_[steps_.size() - 2], 92u);
  EXPECT_EQ(steps_.back(), 100u);
}

TEST_F(SignedUpdateTest, WithoutASizeEveryChunkSends35) {
  declare_length_ = false;
  // The path ends in a slash, so the file name falls back to Lumenhold-update, while the server
  // still answers with payload_ through its /files/ prefix.
  feed("9.0.0", "/files/", testing::test_signature(payload_));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->file_name, "Lumenhold-update");
  ASSERT_GE(steps_.size(), 5u);
  // The steps between 10 and 92 belong to the downloads; with no total to divide by, each is a
  // fixed 35.
  for (std::size_t i = 2; i + 2 < steps_.size(); ++i) EXPECT_EQ(steps_[i], 35u);
  EXPECT_EQ(steps_[steps_.size() - 2], 92u);
}

TEST_F(SignedUpdateTest, ABadSignatureOfEitherProgramInstallsNeither) {
  const std::string good = testing::test_signature(payload_);
  const std::string bad = testing::test_signature("something else");
  // An empty second value means the right window signature. So the first round spoils only the
  // entry program and the second only the window, where a correctly signed entry must still not be
  // installed.
  for (const auto& [program_sig, window_sig] :
       {std::pair{bad, std::string()}, std::pair{good, bad}}) {
    // steps_ is cleared for each round, but events_ is not, since it must stay empty through both.
    steps_.clear();
    feed("9.0.0", "/files/lumenhold-9.0.0", program_sig,
         window_sig.empty() ? std::nullopt : std::optional<std::string>(window_sig));
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("自动安装更新失败: ")) << r.error();
    EXPECT_EQ(read_file(target_), "old program");
    EXPECT_EQ(read_file(window_), "old window");
    EXPECT_TRUE(events_.empty());  // never released, never restarted
    // 92 follows the downloads, so the failure comes after both files were fetched and before the
    // final 100.
    EXPECT_EQ(steps_.back(), 92u);
  }
}

TEST_F(SignedUpdateTest, AFailedInstallKeepsBothOldProgramsAndTakesTheLockBack) {
  feed("9.0.0", "/files/lumenhold-9.0.0", testing::test_signature(payload_));
  fs::remove(window_);
  // A folder with something in it now stands where the window program belongs, so the replacement
  // fails although both signatures are right.
  fs::create_directories(window_ / "in-the-way");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("自动安装更新失败: ")) << r.error();
  EXPECT_EQ(read_file(target_), "old program");
  // The failure comes after the lock was released. The old program keeps running, so it must take
  // the lock back.
  EXPECT_EQ(events_, (std::vector<std::string>{"release", "reclaim"}));
}

TEST_F(SignedUpdateTest, AFolderItCannotWriteFailsBeforeTheDownload) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  feed("9.0.0", "/files/lumenhold-9.0.0", testing::test_signature(payload_));
  fs::permissions(target_.parent_path(), fs::perms(0555));
  auto r = install();
  // Restored before the assertions, because a failing ASSERT returns at once and would leave a
  // folder that cannot be emptied when the temporary home is removed.
  fs::permissions(target_.parent_path(), fs::perms(0755));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("初始化自动更新失败: 没有写入 ")) << r.error();
  // Only the first step was sent, so the folder is tested before the download starts at 10.
  EXPECT_EQ(steps_, (std::vector<std::uint32_t>{5}));
}

// Programs the package manager installed stay its own: the download page's
// package is saved and its folder opened instead, nothing replaced.
TEST_F(SignedUpdateTest, APackageInstallSavesThePackageFromTheDownloadPage) {
  const fs::path bin = home_.root() / "bin";
  // The package manager answers for the installed programs only.
  write_file(bin / "dpkg-query",
             "#!/bin/sh\n[ \"$1 $2\" = '--listfiles lumenhold' ] || exit 1\necho '" +
                 target_.string() + "'\n");
  // Stands in for the desktop's opener, so that no real window opens during the test.
  write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  lumenhold::testing::ScopedEnv with_path("PATH",
                                          (bin.string() + ":" + (path ? path : "")).c_str());
  // The address has no path, so the request reaches the handler's "/" branch and gets page_.
  lumenhold::testing::ScopedEnv page("LUMENHOLD_DOWNLOAD_PAGE_URL", server_.url().c_str());
  // The package sits between two AppImage links, so taking the first or the last link would be
  // wrong. feed() is not called in this test, so success here does not depend on a manifest.
  page_ =
      R"(<a href="/files/Lumenhold_9.1.0_x86_64.AppImage">a</a> <a href="/files/Lumenhold_9.1.0_amd64.deb">d</a>)"
      R"( <a href="/files/Lumenhold_9.1.0_amd64.AppImage">a</a>)";
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->file_name, "Lumenhold_9.1.0_amd64.deb");
  EXPECT_EQ(r->file_path, (home_.data_dir() / "updates/Lumenhold_9.1.0_amd64.deb").string());
  EXPECT_EQ(read_file(target_), "old program");
  EXPECT_EQ(read_file(window_), "old window");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(steps_.back(), 100u);
  // Kept for the page until it is installed and runs.
  const SavedUpdate saved = saved_update_status(hooks_);
  // The script exits 1 for everything but the list of files, so no installed version is known and
  // the state is saved, not installed.
  EXPECT_EQ(saved.state, SavedUpdate::State::kSaved);
  EXPECT_EQ(saved.version, "v9.1.0");
  EXPECT_EQ(saved.file_path, r->file_path);
  EXPECT_EQ(saved.install_command, "sudo apt install " + r->file_path);

  // A file that is no package of this program is not kept, nor announced.
  deb_payload_ = "this is not a package\n\n";
  page_ = R"(<a href="/files/Lumenhold_9.2.0_amd64.deb">d</a>)";
  steps_.clear();
  auto refused = install();
  // Either way this yields a string, so an unexpected success prints the saved path instead of
  // reading an error that is not there.
  EXPECT_EQ(refused ? refused->file_path : refused.error(),
            "下载的文件不是 Lumenhold 的 Debian 安装包（不是 ar 归档）");
  EXPECT_FALSE(fs::exists(home_.data_dir() / "updates/Lumenhold_9.2.0_amd64.deb"));
  // A refused download must leave the earlier saved package on record.
  EXPECT_EQ(saved_update_status(hooks_).version, "v9.1.0");
}

// A package install finds the package build's own name on the page, and a
// page with nothing newer is said as the other path says it.
TEST_F(SignedUpdateTest, APackageInstallFindsThePackageBuildsNameOrSaysItIsTheLatest) {
  const fs::path bin = home_.root() / "bin";
  write_file(bin / "dpkg-query",
             "#!/bin/sh\n[ \"$1 $2\" = '--listfiles lumenhold' ] || exit 1\necho '" +
                 target_.string() + "'\n");
  write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  lumenhold::testing::ScopedEnv with_path("PATH",
                                          (bin.string() + ":" + (path ? path : "")).c_str());
  lumenhold::testing::ScopedEnv page("LUMENHOLD_DOWNLOAD_PAGE_URL", server_.url().c_str());
  // The names in the second and third pages are bare text, yet they count as packages found:
  // 3.2.11 and 3.0.0 are not newer than the running 3.2.11, so the answer is that it is up to
  // date. A page that names no package gets a different error.
  struct Case {
    const char* page;
    const char* saved;  // the file saved, or the error
  } cases[] = {
      {R"(<a href="/files/lumenhold_9.1.0_amd64.deb">lumenhold_9.1.0_amd64.deb</a>)",
       "lumenhold_9.1.0_amd64.deb"},
      {"lumenhold_3.2.11_amd64.deb lumenhold_3.0.0_amd64.deb", "当前已经是最新版本"},
      {"Lumenhold_3.2.11_amd64.deb", "当前已经是最新版本"},
      {"nothing here", "下载页未找到可用安装包"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    page_ = c.page;
    auto r = install();
    EXPECT_EQ(r ? r->file_name : r.error(), c.saved);
    EXPECT_EQ(read_file(target_), "old program");
  }
}

// The update button of a package install saves the package whatever the key
// the build carries; any other install without a usable key refuses before
// its first step, and the check's answer says which way the button goes.
TEST_F(SignedUpdateTest, ThePackagePathNeedsNoKeyAndTheModeSaysWhereTheButtonGoes) {
  const Status no_key = Err("此版本没有内置发布签名公钥，不能安装签名更新；请从下载页安装新版本");
  feed("9.0.0", "/files/lumenhold", testing::test_signature(payload_));
  lumenhold::testing::ScopedEnv page("LUMENHOLD_DOWNLOAD_PAGE_URL", server_.url().c_str());
  page_ = R"(<a href="/files/lumenhold_9.9.9_amd64.deb">lumenhold_9.9.9_amd64.deb</a>)";
  // Built for 9.9.9 so that the package agrees with the name on the page.
  deb_payload_ = testing::lumenhold_deb("9.9.9", 200000);

  key_usable_ = no_key;
  // The script that claims target_ is not on PATH yet, so this is an ordinary install and the
  // missing key stops it before step 5.
  auto refused = install();
  EXPECT_EQ(refused ? refused->file_name : refused.error(), no_key.error());
  EXPECT_TRUE(steps_.empty());
  // While no package manager owns the target, the key decides: without a usable one the button
  // leads to the page, with one to the signed update.
  EXPECT_EQ(install_mode_name(install_mode(hooks_, no_key)), "page");
  EXPECT_EQ(install_mode_name(install_mode(hooks_, Ok())), "signed");
  EXPECT_EQ(read_file(target_), "old program");

  const fs::path bin = home_.root() / "bin";
  write_file(bin / "dpkg-query",
             "#!/bin/sh\n[ \"$1 $2\" = '--listfiles lumenhold' ] || exit 1\necho '" +
                 target_.string() + "'\n");
  write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  lumenhold::testing::ScopedEnv with_path("PATH",
                                          (bin.string() + ":" + (path ? path : "")).c_str());
  // Now the target is owned, and both key states must give the same mode and the same saved file.
  // The second round saves over the package left by the first.
  for (const Status& key : {no_key, Ok()}) {
    SCOPED_TRACE(key ? "usable key" : "no usable key");
    EXPECT_EQ(install_mode_name(install_mode(hooks_, key)), "package");
    key_usable_ = key;
    steps_.clear();
    auto saved = install();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->file_path, (home_.data_dir() / "updates/lumenhold_9.9.9_amd64.deb").string());
    EXPECT_EQ(read_file(home_.data_dir() / "updates/lumenhold_9.9.9_amd64.deb"), deb_payload_);
    EXPECT_EQ(steps_.back(), 100u);
  }
  EXPECT_EQ(read_file(target_), "old program");
  EXPECT_TRUE(events_.empty());
}

TEST_F(SignedUpdateTest, FeedFaults) {
  feed_ = "{not json";
  EXPECT_TRUE(install().error().starts_with("检查自动更新失败: ")) << install().error();
  // The JSON is valid but has no entry for this platform, which is reported as a failed check too.
  feed_ = R"({"version":"9.0.0","platforms":{}})";
  EXPECT_TRUE(install().error().starts_with("检查自动更新失败: "));
  // An entry without the window program cannot update both.
  feed_ = R"({"version":"9.0.0","platforms":{")" + feed_platform_key() + R"(":{"url":")" +
          server_.url("/files/x") + R"(","signature":")" + testing::test_signature(payload_) +
          R"("}}})";
  EXPECT_EQ(install().error(), "检查自动更新失败: 更新清单的 " + feed_platform_key() +
                                   ".window 缺少 url 或 signature");
  EXPECT_EQ(read_file(target_), "old program");
  // The feed still lacks its window entry, yet the error is the one for initialising, so the
  // malformed key is reported first. rfind with position 0 matches only at the start, and 0 means
  // that the prefix is there.
  EXPECT_EQ(
      install_app_update(hooks_, nullptr, "bad", Ok()).error().rfind("初始化自动更新失败: ", 0),
      0u);
}

}  // namespace
}  // namespace lumenhold::updates
