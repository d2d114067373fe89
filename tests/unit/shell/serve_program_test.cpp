// build/lumenhold as a black box: started with LUMENHOLD_SERVE=127.0.0.1:0 in
// a temporary HOME, checked over HTTP, ended with SIGTERM.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/shell/http_test_client.h"
#include "unit/support/server_pressure.h"
#include "unit/support/temp_home.h"

extern char** environ;

namespace lumenhold::testing {
namespace {

class ServedProgram {
 public:
  // `open_files`: when not 0, the program's soft and hard open-file limit.
  explicit ServedProgram(unsigned open_files = 0) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string limit = "--nofile=" + std::to_string(open_files);
    std::vector<char*> argv;
    if (open_files != 0) {
      argv = {const_cast<char*>("/usr/bin/prlimit"), const_cast<char*>(limit.c_str())};
    }
    argv.push_back(const_cast<char*>(LH_PROGRAM_PATH));
    argv.push_back(nullptr);
    ::setenv("LUMENHOLD_SERVE", "127.0.0.1:0", 1);
    ::unsetenv("LUMENHOLD_SERVE_TOKEN");
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::unsetenv("LUMENHOLD_SERVE");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
  }

  ~ServedProgram() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The first line of stdout, or "" at the deadline.
  std::string first_line(std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[512];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return "";
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
  }

  // Sends `sig` and waits for the exit; -1 when it did not end in time.
  int stop_with(int sig) {
    ::kill(pid_, sig);
    auto status = std::async(std::launch::async, [pid = pid_] {
      int s = 0;
      ::waitpid(pid, &s, 0);
      return s;
    });
    if (status.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ::kill(pid_, SIGKILL);
      status.wait();
      reaped_ = true;
      return -1;
    }
    reaped_ = true;
    const int s = status.get();
    return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
};

TEST(ServeProgramTest, ServesThePageAndTheCommandsAndEndsOnSigterm) {
  TempHome home;
  ServedProgram program;
  ASSERT_TRUE(program.started());
  const std::string line = program.first_line();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(Lumenhold UI: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
      << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string token = m[2];

  auto settings = invoke(port, token, "get_app_settings");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(
      settings.body,
      R"({"ok":true,"result":{"language":"zh","theme":"light","autoStart":false,"silentStartup":false,)"
      R"("minimizeToTray":true,"neverShowUsageGuide":false,"globalShortcut":"","editorPaths":{}}})");

  const std::string dir = home.data_dir().string();
  EXPECT_EQ(invoke(port, token, "get_data_dir_info", "{}").body,
            R"({"ok":true,"result":{"current":")" + dir + R"(","default":")" + dir +
                R"(","overridden":false}})");
  EXPECT_EQ(invoke(port, token, "nope").body, R"({"ok":false,"error":"Command nope not found"})");
  EXPECT_EQ(
      invoke(port, token, "add_profile", "{}").body,
      R"({"ok":false,"error":"invalid args `name` for command `add_profile`: command add_profile missing required key name"})");

  EXPECT_EQ(http_request(port, "POST", "/api/invoke/get_app_settings").status, 401);
  EXPECT_EQ(http_request(port, "POST", "/api/invoke/get_app_settings",
                         {{"Authorization", "Bearer " + token}, {"Host", "evil.example"}})
                .status,
            403);
  EXPECT_EQ(http_request(port, "POST", "/api/invoke/get_app_settings",
                         {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}})
                .status,
            403);

  auto page = http_request(port, "GET", "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html");
  EXPECT_EQ(page.headers["content-security-policy"].rfind("default-src 'self'; ", 0), 0u)
      << page.headers["content-security-policy"];
  EXPECT_NE(page.headers["content-security-policy"].find("script-src 'self'"), std::string::npos);

  EXPECT_EQ(program.stop_with(SIGTERM), 0);

  // The log has the ready line, with the token masked.
  const std::string log = read_file(home.data_dir() / "logs" / "lumenhold.log");
  EXPECT_NE(log.find("Lumenhold UI: http://127.0.0.1:" + std::to_string(port) + "/#token="),
            std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

// With the usual limit of 1,024 open files, a flood of idle connections
// neither blocks the page nor costs the commands the descriptors they need
// for the user's files.
TEST(ServeProgramTest, IdleConnectionFloodLosesNothing) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit missing";
  if (!open_file_limit_at_least(1600)) GTEST_SKIP() << "open-file limit below 1600";
  TempHome home;
  ServedProgram program(1024);
  ASSERT_TRUE(program.started());
  std::smatch m;
  const std::string line = program.first_line();
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(Lumenhold UI: http://127\.0\.0\.1:(\d+)/#token=(\w+))")))
      << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string token = m[2];
  const std::string first =
      R"({"name":"one","apiKey":"sk-one-0001","baseUrl":"https://one.example"})";
  ASSERT_EQ(invoke(port, token, "add_profile", first).body.rfind(R"({"ok":true)", 0), 0u);

  IdleConnections flood(port, 1100);
  ASSERT_EQ(flood.opened(), 1100u);
  const std::string second =
      R"({"name":"two","apiKey":"sk-two-0002","baseUrl":"https://two.example"})";
  auto added = invoke(port, token, "add_profile", second, std::chrono::seconds(1));
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body.rfind(R"({"ok":true)", 0), 0u) << added.body;
  auto listed = invoke(port, token, "get_profiles", "{}", std::chrono::seconds(1));
  EXPECT_NE(listed.body.find(R"("name":"one")"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"("name":"two")"), std::string::npos) << listed.body;
  flood.close_all();

  EXPECT_EQ(program.stop_with(SIGTERM), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos)
        << entry.path();
  }
}

TEST(ServeProgramTest, SigintAlsoEndsCleanly) {
  TempHome home;
  ServedProgram program;
  ASSERT_TRUE(program.started());
  ASSERT_FALSE(program.first_line().empty());
  EXPECT_EQ(program.stop_with(SIGINT), 0);
}

}  // namespace
}  // namespace lumenhold::testing
