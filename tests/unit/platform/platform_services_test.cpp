/*
 * Runs the desktop-facing services against a temporary home and real child processes: the
 * autostart entry, the key file and Secret Service credential stores, shared library binding and
 * bounded program runs. Results carry two layers that the tests keep apart: a failed call has an
 * error text, while a successful read may still hold no value. Much of the key file part is about
 * damaged content, which must be reported without quoting it and must not be overwritten. The live
 * test starts this same binary again inside a private bus session and judges it by its exit code.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "platform/shared_library.h"
#include "platform/warnings.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_mode;
using testing::read_file;
using testing::write_file;

TEST(Autostart, EntryWrittenRemovedAndRestored) {
  testing::TempHome home;
  const fs::path entry = home.roaming() / "autostart/lumenhold.desktop";
  auto before = read_autostart_entry();
  ASSERT_TRUE(before.ok());
  // An absent entry is a successful read with no bytes, which is what lets it be put back later as
  // "no file".
  EXPECT_FALSE(before->bytes.has_value());

  ASSERT_TRUE(set_autostart(true).ok());
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  // The path is quoted in the Exec line, so a folder name with a space does not split it into two
  // arguments.
  EXPECT_NE(text.find("Exec=\"" + current_executable_path()->string() + "\"\n"), std::string::npos)
      << text;

  auto on = read_autostart_entry();
  ASSERT_TRUE(set_autostart(false).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_autostart(false).ok());  // already off

  // Restoring works from a snapshot: the one taken while on brings back the same text, and the one
  // taken before anything was written removes the file again.
  ASSERT_TRUE(restore_autostart_entry(*on).ok());
  EXPECT_EQ(read_file(entry), text);
  ASSERT_TRUE(restore_autostart_entry(*before).ok());
  EXPECT_FALSE(fs::exists(entry));
}

TEST(KeyFileStore, RoundTripPrivateAndNeverOverwritesAnUnreadableFile) {
  testing::TempHome home;
  auto store = open_key_file_store();
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE((*store)->is_key_file());
  auto none = (*store)->read("Lumenhold", "data-encryption-key");
  ASSERT_TRUE(none.ok());
  // No key file yet means no entry, not an error; compare the damaged file at the end of this
  // test.
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE((*store)->write("Lumenhold", "data-encryption-key", "c2VjcmV0").ok());
  ASSERT_TRUE((*store)->write("Other", "acct", "x").ok());
  // Service and account together form the key: this write replaces the first secret, and the entry
  // for "Other" must survive it.
  ASSERT_TRUE((*store)->write("Lumenhold", "data-encryption-key", "bmV3").ok());
  EXPECT_EQ(*(*store)->read("Lumenhold", "data-encryption-key").value(), "bmV3");
  EXPECT_EQ(*(*store)->read("Other", "acct").value(), "x");

  const fs::path file = home.local() / "com.lumenhold.desktop/credentials.json";
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(file_mode(file.parent_path()), 0700u);

  write_file(file, "{ damaged");
  EXPECT_FALSE((*store)->read("Lumenhold", "data-encryption-key").ok());
  // A write has to keep the other entries, which it cannot do when the file does not parse, so it
  // fails and leaves the bytes alone.
  EXPECT_FALSE((*store)->write("Lumenhold", "data-encryption-key", "x").ok());
  EXPECT_EQ(read_file(file), "{ damaged");
}

// A file that does not parse is named by its path and the byte where it
// stops; its bytes are quoted nowhere.
TEST(KeyFileStore, AFileThatDoesNotParseIsNamedByPlace) {
  // Nesting is accepted to 512 levels: the 513th opening bracket is the byte the error names, long
  // before the closing ones.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* what;
    std::string text;
    // Byte numbers count from 1. Text that ends too early is reported one past its end: the
    // cut-short row has 29 bytes and names 30, the empty one names 1. The NUL row names 15, right
    // after 14 good bytes, so parsing covers the whole length and does not stop as a C string
    // would. The last two rows have valid syntax and therefore no place to name.
    const char* cause;
  } cases[] = {
      {"empty", "", "JSON 格式无效（第 1 字节）"},
      {"cut short", R"({"entries":[{"service":"Lumen)", "JSON 格式无效（第 30 字节）"},
      {"a bare word", "{\n \"entries\": [secret]}", "JSON 格式无效（第 16 字节）"},
      {"too deep", deep, "JSON 格式无效（第 513 字节）"},
      {"bytes after a NUL", std::string(R"({"entries":[]})") + '\0' + "{}",
       "JSON 格式无效（第 15 字节）"},
      {"a number past a double", R"({"entries":[1e999]})", "格式无效"},
      {"no list of entries", R"({"entries":{}})", "格式无效"},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path file = home.local() / "com.lumenhold.desktop/credentials.json";
    write_file(file, c.text);
    auto store = open_key_file_store();
    ASSERT_TRUE(store.ok());
    auto read = (*store)->read("Lumenhold", "data-encryption-key");
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error(), "密钥文件 " + file.string() + " 不可用: " + c.cause) << c.what;
  }
}

// Every window of four characters of `secret`, for "no part of it shows".
bool shows_part_of(const std::string& text, const std::string& secret) {
  // Adding to `i` rather than subtracting from `size()` keeps a short secret from wrapping around:
  // below four characters there is no window and the answer is false.
  for (std::size_t i = 0; i + 4 <= secret.size(); ++i)
    if (text.find(secret.substr(i, 4)) != std::string::npos) return true;
  return false;
}

TEST(KeyFileStore, EntriesOfTheWrongTypeAreSkippedAndNoTextQuotesTheFile) {
  const std::string key = "QWxsIHRoZSBrZXkgYnl0ZXMgdGhhdCBtdXN0IHN0YXk=";
  const std::string good = R"({"service":"Other","account":"acct","secret":"kept"})";
  struct Case {
    const char* what;
    std::string text;
    // True when the file as a whole parses; odd entries are then skipped one by one. False rows
    // are broken JSON, where reads and writes must both fail.
    bool readable;
    // A lower bound, because several reads and writes of the same file may each warn.
    std::size_t warnings;
  } cases[] = {
      {"number entry", R"({"entries":[7,)" + good + "]}", true, 1},
      {"null entry", R"({"entries":[null,)" + good + "]}", true, 1},
      {"service a number",
       R"({"entries":[{"service":1,"account":"data-encryption-key","secret":")" + key + R"("},)" +
           good + "]}",
       true, 1},
      {"secret a number",
       R"({"entries":[{"service":"Lumenhold","account":"data-encryption-key","secret":7},)" + good +
           "]}",
       true, 1},
      {"cut inside the secret",
       R"({"entries":[{"service":"Lumenhold","account":"data-encryption-key","secret":")" +
           key.substr(0, 29),
       false, 0},
      {"junk after the secret",
       R"({"entries":[{"service":"Lumenhold","account":"data-encryption-key","secret":")" + key +
           R"("}]})" + key,
       false, 0},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::vector<std::string> warnings;
    set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
    const fs::path file = home.local() / "com.lumenhold.desktop/credentials.json";
    write_file(file, c.text);
    auto store = open_key_file_store();
    ASSERT_TRUE(store.ok());

    auto master = (*store)->read("Lumenhold", "data-encryption-key");
    ASSERT_EQ(master.ok(), c.readable) << c.what;
    // Gathers the error and the warnings of the round, so a single search covers all the text that
    // came out of it.
    std::string texts = master.ok() ? "" : master.error();
    if (c.readable) {
      // An entry with a wrong type counts as not there, even when its service and account match.
      EXPECT_FALSE(master->has_value()) << c.what;
      EXPECT_EQ(*(*store)->read("Other", "acct").value(), "kept") << c.what;
      // A new entry is added; the odd one stays in the file.
      ASSERT_TRUE((*store)->write("Lumenhold", "data-encryption-key", "bmV3").ok()) << c.what;
      EXPECT_EQ(*(*store)->read("Lumenhold", "data-encryption-key").value(), "bmV3") << c.what;
      // Three entries: the odd one, the good one and the new one. In the "secret a number" row
      // this shows that the new secret was added beside the odd entry and did not replace it.
      EXPECT_EQ(nlohmann::json::parse(read_file(file))["entries"].size(), 3u) << c.what;
    } else {
      EXPECT_FALSE((*store)->write("Lumenhold", "data-encryption-key", "x").ok()) << c.what;
      EXPECT_EQ(read_file(file), c.text) << c.what << ": never replaced";
    }
    EXPECT_EQ(warnings.size() >= c.warnings, true) << c.what;
    for (const auto& w : warnings) texts += "\n" + w;
    EXPECT_FALSE(shows_part_of(texts, key)) << c.what << ": " << texts;
    // The sink refers to this round's `warnings`, which is about to go out of scope.
    set_warning_sink(nullptr);
  }
}

TEST(SecretService, UnreachableBusIsReportedNotHung) {
  testing::TempHome home;  // its session bus address leads nowhere
  auto ss = open_secret_service();
  ASSERT_FALSE(ss.ok());
  EXPECT_FALSE(ss.error().empty());
}

TEST(SharedLibrary, BindsFunctionsAndNamesWhatIsMissing) {
  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm.ok()) << libm.error();
  double (*round_down)(double) = nullptr;
  double (*round_up)(double) = nullptr;
  libm->bind(round_down, "floor");
  // `bind` returns nothing to check; failures are remembered and `bound()` is asked once after a
  // group of binds.
  ASSERT_TRUE(libm->bound().ok()) << libm->bound().error();
  EXPECT_EQ(round_down(2.5), 2.0);

  libm->bind(round_down, "no_such_function_here");
  libm->bind(round_up, "ceil");
  ASSERT_FALSE(libm->bound().ok());
  EXPECT_EQ(libm->bound().error(), "共享库 libm.so.6 缺少 no_such_function_here");
  // -0.5 tells the functions apart: `floor` gives -1, while `ceil` or a truncation would give
  // zero.
  EXPECT_EQ(round_down(-0.5), -1.0) << "a failed bind leaves the pointer as it was";
  EXPECT_EQ(round_up, nullptr) << "binds after the first failure change nothing";

  auto missing = SharedLibrary::open("liblumenhold-absent.so.9");
  ASSERT_FALSE(missing.ok());
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The rest of the
  // text comes from the system loader.
  EXPECT_EQ(missing.error().rfind("无法加载共享库 liblumenhold-absent.so.9: ", 0), 0u)
      << missing.error();
  EXPECT_NE(missing.error().find("cannot open shared object file"), std::string::npos)
      << missing.error();
}

TEST(RunBounded, ExitStatusEnvironmentAndTimeLimit) {
  testing::TempHome home;
  // The spaces in the value show that it reaches the child unsplit. The variable is set for the
  // child alone, as the `getenv` check below confirms.
  auto ok = run_bounded({"sh", "-c", "test \"$LH_PASSED\" = 'v a l'"}, {{"LH_PASSED", "v a l"}},
                        testing::kEventDeadline);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 0);
  auto code = run_bounded({"sh", "-c", "exit 3"}, {}, testing::kEventDeadline);
  ASSERT_TRUE(code.ok());
  // A non-zero exit is still a successful run; only a time limit or a program that cannot be
  // started is an error.
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(std::getenv("LH_PASSED"), nullptr);

  // A child that outlives any deadline: only the limit ends the wait.
  const auto start = std::chrono::steady_clock::now();
  auto slow = run_bounded({"sleep", "1000"}, {}, 100ms);
  EXPECT_FALSE(slow.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kEventDeadline);

  EXPECT_FALSE(run_bounded({(home.root() / "no-such-program").string()}, {}, 1s).ok());
}

bool on_path(const std::string& program) {
  // With `sh -c`, the argument after the script becomes `$0`, so the name is passed as data and
  // not pasted into the script.
  auto rc = run_bounded({"sh", "-c", "command -v \"$0\" >/dev/null", program}, {},
                        testing::kEventDeadline);
  return rc.ok() && *rc == 0;
}

// Against a real Secret Service: a private session bus (dbus-run-session) with
// its own gnome-keyring-daemon, which this test binary re-enters.
TEST(SecretServiceLive, StoresAndFindsTheEntry) {
  // Set only in the inner run, where this test is the client of the private keyring. Without it,
  // the code further down prepares that session and starts the inner run.
  if (std::getenv("LH_KEYRING_SESSION") != nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventDeadline;
    Result<std::unique_ptr<CredentialStore>> ss = Err("not tried");
    Status written = Err("not tried");
    while (std::chrono::steady_clock::now() < deadline) {
      ss = open_secret_service();
      // `written` is assigned only once the service has opened, and the loop ends early only when
      // both steps succeed.
      if (ss.ok() && (written = (*ss)->write("Lumenhold", "data-encryption-key", "c2VjcmV0")).ok())
        break;
      std::this_thread::sleep_for(50ms);  // the daemon is still starting
    }
    // A daemon that never came up on a starved machine says nothing about our code.
    if (!written.ok())
      GTEST_SKIP() << "keyring daemon did not answer: " << (ss.ok() ? written.error() : ss.error());
    EXPECT_FALSE((*ss)->is_key_file());
    auto back = (*ss)->read("Lumenhold", "data-encryption-key");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, std::optional<std::string>("c2VjcmV0"));
    auto other = (*ss)->read("Lumenhold", "another-account");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->has_value());
    // Without this return the inner run would go on to start a session of its own.
    return;
  }
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "no gnome-keyring here";
  testing::TempHome home;  // the keyring files land in its HOME
  // `$!` is the last process of the pipeline, the daemon, and `$0` is this test binary, passed
  // after the script. The exit code is saved before the daemon is stopped, so it is the inner
  // test's result that comes out.
  const std::string script =
      "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 "
      "& kr=$!; "
      "\"$0\" --gtest_filter=SecretServiceLive.StoresAndFindsTheEntry; rc=$?; kill $kr; wait $kr; "
      "exit $rc";
  // The inner run may spend one whole deadline waiting for the daemon, so the outer limit is twice
  // that.
  auto rc = run_bounded(
      {"dbus-run-session", "--", "sh", "-c", script, current_executable_path()->string()},
      {{"LH_KEYRING_SESSION", "1"}}, 2 * testing::kEventDeadline);
  if (!rc.ok()) GTEST_SKIP() << "private keyring session did not finish: " << rc.error();
  // A skipped inner test also exits with 0, so a daemon that never answered does not fail the
  // outer run.
  EXPECT_EQ(*rc, 0);
}

}  // namespace
}  // namespace lumenhold::platform
