#include "foundation/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"
#include "unit/support/write_limit.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;

TEST(LogMasking, TableOfMessages) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  } cases[] = {
      {"query dropped, rest kept", "GET https://api.x.com/v1?key=abc&b=2 done",
       "GET https://api.x.com/v1?[query-redacted] done"},
      {"url inside JSON loses up to the next white space", R"({"u":"http://h/p?a=1","k":2} tail)",
       R"({"u":"http://h/p?[query-redacted] tail)"},
      {"capital scheme untouched by url pass", "HTTPS://h/p?q=1", "HTTPS://h/p?q=1"},
      {"url without query unchanged", "see https://h/a/b for more", "see https://h/a/b for more"},
      {"user and password before the host", "上游 http://me:pw@127.0.0.1:9/v1 失败",
       "上游 http://***@127.0.0.1:9/v1 失败"},
      {"user name alone, with a query", "https://me@h/p?k=1", "https://***@h/p?[query-redacted]"},
      {"an at sign in the path is no user", "https://h/p@x", "https://h/p@x"},
      {"an at sign in the query is no user", "https://h/p?a=b@c", "https://h/p?[query-redacted]"},
      {"key keeps its own case", "Token=abc123 next", "Token=*** next"},
      {"only the api_key value", "a=1&api_key=xyz&b=2", "a=1&api_key=***&b=2"},
      {"token= matches inside access_token=", "access_token=abc", "access_token=***"},
      {"empty value at the end", "secret=", "secret=***"},
      {"two occurrences", "apikey=k1 apikey=k2", "apikey=*** apikey=***"},
      {"value ends at a brace", "{token=abc}", "{token=***}"},
      {"value ends at a bracket and semicolon", "[bot_token=q;x] ticket=t]",
       "[bot_token=***;x] ticket=***]"},
      {"bearer header", "Authorization: Bearer sk-live-123 rest", "Authorization: Bearer *** rest"},
      {"lower-case bearer header", "authorization:bearer sk-1", "authorization:bearer ***"},
      {"x-api-key header", "headers x-api-key: sk-ant-9, next", "headers x-api-key: ***, next"},
      {"JSON secret members", R"({"apiKey": "sk-1", "token":"t\"2", "secret" : "s", "name": "n"})",
       R"({"apiKey": "***", "token":"***", "secret" : "***", "name": "n"})"},
      {"JSON member that is not a string stays", R"({"token": null})", R"({"token": null})"},
      {"plain text untouched", "[proxy] 启动完成", "[proxy] 启动完成"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_log_message(c.in), c.out) << c.what;
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging_for_tests();
    reset_data_dir_for_tests();
    set_log_echo_for_tests(false);
  }
  void TearDown() override {
    reset_logging_for_tests();
    set_log_echo_for_tests(true);
  }
  testing::TempHome home_;
};

TEST_F(Log, LineLayoutInFileAfterInit) {
  const auto& home = home_;
  ScopedClock fixed([] { return std::uint64_t{1767574923004ULL}; });
  init_logging();
  write_log("WARN", "[tag] hello https://h/x?secret=1");
  const std::string text = testing::read_file(home.data_dir() / "logs/lumenhold.log");
  EXPECT_EQ(text,
            "[2026-01-05 09:02:03.004] [INFO] Lumenhold 启动，日志系统已就绪\n"
            "[2026-01-05 09:02:03.004] [WARN] [tag] hello https://h/x?[query-redacted]\n");
}

TEST_F(Log, BeforeInitNothingIsWritten) {
  const auto& home = home_;
  write_log("INFO", "nowhere");
  EXPECT_TRUE(log_path().empty());
  EXPECT_FALSE(fs::exists(home.data_dir() / "logs/lumenhold.log"));
}

TEST_F(Log, RotatesOnlyPastFiveMebibytes) {
  init_logging();
  const fs::path log = log_path();
  const fs::path old = log.string() + ".old";

  testing::write_file(log, std::string(kLogRotateBytes, 'x'));
  write_log("INFO", "at the limit");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_GT(fs::file_size(log), kLogRotateBytes);

  write_log("INFO", "past the limit");
  ASSERT_TRUE(fs::exists(old));
  EXPECT_GT(fs::file_size(old), kLogRotateBytes);
  const std::string fresh = testing::read_file(log);
  EXPECT_TRUE(std::regex_match(fresh, std::regex(R"(\[[^\]]+\] \[INFO\] past the limit\n)")))
      << fresh;
}

TEST_F(Log, ExactBoundaryByteCount) {
  init_logging();
  const fs::path log = log_path();
  const fs::path old = log.string() + ".old";
  testing::write_file(log, std::string(kLogRotateBytes + 1, 'x'));
  write_log("INFO", "rolls");
  EXPECT_EQ(fs::file_size(old), kLogRotateBytes + 1);
}

// Something at the log's name that is no file: no line waits on it or goes
// through it, and stderr hears once that it alone gets the lines.
TEST_F(Log, WhatIsNoFileAtTheLogsNameGetsNoLineAndIsToldOnce) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO nobody reads", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to nothing",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone/elsewhere.log", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_logging_for_tests();
    init_logging();
    const fs::path log = log_path();
    ASSERT_FALSE(log.empty());
    fs::remove_all(log);
    // Swapped in while the program runs.
    c.make(log);
    set_log_echo_for_tests(true);
    ::testing::internal::CaptureStderr();
    auto done = std::async(std::launch::async, [] {
      write_log("INFO", "first after the swap");
      write_log("INFO", "second after the swap");
    });
    const bool returned = done.wait_for(testing::kEventDeadline) == std::future_status::ready;
    if (!returned) {
      // Let the writer go, then fail.
      const int fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      if (fd >= 0) ::close(fd);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    set_log_echo_for_tests(false);
    ASSERT_TRUE(returned) << "the log waited on what is at its name";
    EXPECT_NE(err.find("first after the swap"), std::string::npos) << err;
    EXPECT_NE(err.find("second after the swap"), std::string::npos) << err;
    const std::string told = "[log] 日志文件 " + log.string() + " 不能写入（";
    const auto at = err.find(told);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(told, at + 1), std::string::npos) << "told once: " << err;
    EXPECT_NE(err.find("），日志只写到标准错误输出"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(log.parent_path() / "gone"));
    fs::remove_all(log);
  }
}

// A disk that fills in the middle of a line: the part that went in is cut
// off again, and the next line, once there is room, starts on its own.
TEST_F(Log, AFullDiskLeavesNoHalfLine) {
  init_logging();
  const fs::path log = log_path();
  write_log("INFO", "before");
  const std::string before = testing::read_file(log);
  {
    testing::ScopedWriteLimit full(before.size() + 10);
    write_log("INFO", std::string(200, 'y'));
  }
  EXPECT_EQ(testing::read_file(log), before);
  write_log("INFO", "after");
  const std::string after = testing::read_file(log);
  ASSERT_EQ(after.rfind(before, 0), 0u);
  EXPECT_TRUE(
      std::regex_match(after.substr(before.size()), std::regex(R"(\[[^\]]+\] \[INFO\] after\n)")))
      << after;
}

// A thread still at work as the process exits may log after the static
// destructors ran: its line goes to the log, never to a file named by freed
// bytes. The child registers its exit handler before the log's state exists,
// so the handler runs after any destructor of that state.
TEST(LogAtExit, ALineWrittenAfterStaticDestructorsReachesTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it takes the folder the
  // parent made from the environment.
  constexpr const char* kDirVariable = "LUMENHOLD_TEST_LATE_LOG_DIR";
  std::string dir;
  if (const char* given = std::getenv(kDirVariable)) {
    dir = given;
  } else {
    std::string pattern = (fs::temp_directory_path() / "lumenhold-late-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    ::setenv(kDirVariable, dir.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        std::atexit([] { write_log("INFO", "written at exit"); });
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
          ::setenv(name, dir.c_str(), 1);
        ::chdir(dir.c_str());
        set_log_echo_for_tests(false);
        init_logging();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kDirVariable);
  std::string log;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    if (entry.path().filename() == "lumenhold.log") log = testing::read_file(entry.path());
  }
  EXPECT_NE(log.find("[INFO] written at exit"), std::string::npos) << log;
  EXPECT_EQ(files, 1u) << "no file but the log";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumenhold::foundation
