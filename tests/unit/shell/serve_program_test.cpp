// build/lumenhold as a black box: started with LUMENHOLD_SERVE=127.0.0.1:0 in
// a temporary HOME, checked over HTTP, ended with SIGTERM.
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "unit/shell/http_test_client.h"
#include "unit/shell/served_program.h"
#include "unit/support/server_pressure.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {
namespace {

// get_app_paths once the master key's load has come to an end: the answer
// never waits for it, and says "pending" until then.
HttpAnswer settled_app_paths(std::uint16_t port, const std::string& token) {
  HttpAnswer paths;
  eventually([&] {
    paths = invoke(port, token, "get_app_paths", "{}");
    return paths.status != 200 || paths.body.find(R"("keyStorage":"pending")") == std::string::npos;
  });
  return paths;
}

TEST(ServeProgramTest, ServesThePageAndTheCommandsAndEndsOnSigterm) {
  TempHome home;
  ServedProgram program;
  ASSERT_TRUE(program.started());
  const std::string line = program.first_line();
  const ReadyLine ready = parse_ready_line(line);
  ASSERT_NE(ready.port, 0) << line;
  const std::uint16_t port = ready.port;
  const std::string token = ready.token;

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

// The serve host has no hotkey to register, but a hotkey no window could
// register is refused when saved all the same, and settings.json keeps what
// it held; one a window takes is saved.
TEST(ServeProgramTest, AHotkeyNoWindowCouldRegisterIsRefusedWhenSaved) {
  TempHome home;
  ServedProgram program;
  ASSERT_TRUE(program.started());
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  const auto save = [&](const std::string& shortcut) {
    return invoke(ready.port, ready.token, "save_app_settings",
                  R"({"settings":{"language":"en","globalShortcut":")" + shortcut + R"("}})")
        .body;
  };
  // (Saved with a notice that only the window program registers it.)
  const std::string saved = save("Ctrl+Alt+K");
  ASSERT_EQ(saved.rfind(R"({"ok":true,)", 0), 0u) << saved;
  const std::string stored = read_file(home.data_dir() / "settings.json");
  struct Case {
    const char* shortcut;
    const char* error;
  } cases[] = {
      {"Ctrl+Shift+Banana", "快捷键格式无效（Ctrl+Shift+Banana）: unknown key: Banana"},
      {"Shift+K", "快捷键格式无效（Shift+K）: a shortcut needs Ctrl, Super or Alt"},
      {"K", "快捷键格式无效（K）: a shortcut needs Ctrl, Super or Alt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save(c.shortcut), std::string(R"({"ok":false,"error":")") + c.error + R"("})")
        << c.shortcut;
    EXPECT_EQ(read_file(home.data_dir() / "settings.json"), stored) << c.shortcut;
  }
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

// A first launch with a link: the link waits for a page that listens for it,
// however late, and goes out once.
TEST(ServeProgramTest, StartupLinkReachesAPageThatConnectsLate) {
  TempHome home;
  const std::string link =
      "lumenhold://v1/import?resource=provider&app=Codex&name=My+Relay&endpoint=HTTPS://"
      "API.Example.COM:443&apiKey=sk-secret-1&model=m&homepage=https://h.example/"
      "x&enabled=%20true%20";
  ServedProgram program(0, {link});
  ASSERT_TRUE(program.started());
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  // Past the start-up delay, with no page yet: the link must still be held.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::string log_path = (home.data_dir() / "logs" / "lumenhold.log").string();
  const std::string parsed =
      "[deep-link] 解析成功：lumenhold://v1/import（kind=profile，app=codex）";
  EXPECT_EQ(read_file(log_path).find(parsed), std::string::npos);

  const Headers bearer{{"Authorization", "Bearer " + ready.token},
                       {"Content-Type", "application/json"}};
  EventStream page(ready.port, "/api/events?token=" + ready.token);
  ASSERT_TRUE(page.wait_for(": connected"));
  // Listening for something else releases nothing.
  EXPECT_EQ(http_request(ready.port, "POST", "/api/listen", bearer,
                         R"({"events":["deeplink-import-error"]})")
                .status,
            200);
  EXPECT_EQ(read_file(log_path).find(parsed), std::string::npos);
  EXPECT_EQ(
      http_request(ready.port, "POST", "/api/listen", bearer, R"({"events":["deeplink-import"]})")
          .status,
      200);
  ASSERT_TRUE(page.wait_for("event: deeplink-import\ndata: {")) << page.received();
  EXPECT_TRUE(page.wait_for(R"("baseUrl":"https://api.example.com/")")) << page.received();
  EXPECT_NE(page.received().find(R"("kind":"profile","app":"codex")"), std::string::npos);

  // A second page, or the first again, gets it no more.
  EventStream second(ready.port, "/api/events?token=" + ready.token);
  ASSERT_TRUE(second.wait_for(": connected"));
  EXPECT_EQ(
      http_request(ready.port, "POST", "/api/listen", bearer, R"({"events":["deeplink-import"]})")
          .status,
      200);
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
  const std::string log = read_file(log_path);
  const std::size_t first = log.find(parsed);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(parsed, first + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-secret-1"), std::string::npos);
  EXPECT_EQ(second.received().find("deeplink-import"), std::string::npos);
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
  // That the page is not kept waiting behind the flood is ServeHostFloodTest's,
  // on a head timeout it sets; here what counts is that nothing fails for want
  // of a descriptor.
  auto added = invoke(port, token, "add_profile", second, std::chrono::seconds(30));
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body.rfind(R"({"ok":true)", 0), 0u) << added.body;
  auto listed = invoke(port, token, "get_profiles", "{}", std::chrono::seconds(30));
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

// A start that is expected to end by itself: its exit code and stderr, or
// exit -1 when it was still running at the deadline.
struct Ended {
  int exit = -1;
  std::string err;
};
Ended start_and_wait_for_exit(std::chrono::seconds deadline = kEventDeadline) {
  Ended out;
  int err[2];
  if (::pipe(err) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  char* argv[] = {const_cast<char*>(LH_PROGRAM_PATH), nullptr};
  ::setenv("LUMENHOLD_SERVE", "127.0.0.1:0", 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, LH_PROGRAM_PATH, &actions, nullptr, argv, environ) != 0) pid = -1;
  ::unsetenv("LUMENHOLD_SERVE");
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (pid > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{err[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) {  // the program ended: its stderr closed
      int status = 0;
      ::waitpid(pid, &status, 0);
      out.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid = -1;
      break;
    }
    out.err.append(buf, static_cast<std::size_t>(n));
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(err[0]);
  return out;
}

TEST(ServeProgramTest, SecondHeadlessStartOnTheSameDataDirectoryRefuses) {
  TempHome home;
  ServedProgram first;
  ASSERT_TRUE(first.started());
  ASSERT_FALSE(first.first_line().empty());

  const Ended second = start_and_wait_for_exit();
  EXPECT_EQ(second.exit, 101) << second.err;
  EXPECT_NE(second.err.find("数据目录 " + home.data_dir().string() + " 已被另一个 Lumenhold 进程"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(first.stop_with(SIGTERM), 0);

  // Once the first has ended, the folder is free again.
  ServedProgram third;
  ASSERT_TRUE(third.started());
  EXPECT_FALSE(third.first_line().empty());
  EXPECT_EQ(third.stop_with(SIGTERM), 0);
}

// A data directory that cannot be made (a file where ~/.config goes) is said
// as such and ends the start with its own code, not that of a folder another
// program holds.
TEST(ServeProgramTest, ADataDirectoryThatCannotBeMadeEndsWithItsOwnCode) {
  TempHome home;
  std::filesystem::remove_all(home.roaming());
  write_file(home.roaming(), "not a folder");
  const Ended ended = start_and_wait_for_exit();
  EXPECT_EQ(ended.exit, 102) << ended.err;
  EXPECT_NE(ended.err.find("无法创建数据目录 " + home.data_dir().string() +
                           ": Not a directory (os error 20)"),
            std::string::npos)
      << ended.err;
}

// A pointer holding no path (a NUL byte in it) sends the start to the
// default folder, told in the answers, instead of stopping it.
TEST(ServeProgramTest, APointerWithANulByteStartsOnTheDefaultFolder) {
  TempHome home;
  const std::filesystem::path drive = home.root() / "drive";
  std::filesystem::create_directories(drive);
  write_file(home.data_dir() / "data_dir_override.txt",
             drive.string() + std::string(1, '\0') + "/x");
  ServedProgram program;
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  const std::string info = invoke(ready.port, ready.token, "get_data_dir_info").body;
  EXPECT_NE(info.find(R"("current":")" + home.data_dir().string() + R"(")"), std::string::npos)
      << info;
  EXPECT_NE(info.find("不可用（未连接或已删除）"), std::string::npos) << info;
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

TEST(ServeProgramTest, ParallelAddsLoseNothing) {
  TempHome home;
  ServedProgram program;
  ASSERT_TRUE(program.started());
  const std::string line = program.first_line();
  const ReadyLine ready = parse_ready_line(line);
  ASSERT_NE(ready.port, 0) << line;
  const std::uint16_t port = ready.port;
  const std::string token = ready.token;

  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::thread> threads;
  std::vector<int> acknowledged(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "p" + std::to_string(t) + "-" + std::to_string(i);
        auto r = invoke(
            port, token, "add_profile",
            R"({"name":")" + name + R"(","apiKey":"sk-x","baseUrl":"https://api.example.com"})");
        if (r.status == 200 && r.body.rfind(R"({"ok":true)", 0) == 0) ++acknowledged[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  int acks = 0;
  for (int a : acknowledged) acks += a;
  EXPECT_EQ(acks, kThreads * kEach);
  const std::string listed = invoke(port, token, "get_profiles").body;
  std::size_t count = 0;
  for (std::size_t at = listed.find("\"name\":\"p"); at != std::string::npos;
       at = listed.find("\"name\":\"p", at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kEach)) << listed;
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

TEST(ServeProgramTest, DamagedKeyFileStartsAndLogsNoKeyBytes) {
  const std::string key = "S2V5RmlsZUJ5dGVzVGhhdE11c3ROZXZlckJlTG9nZ2Vk";  // 44 characters
  const std::string head = R"({"entries":[{"service":"Lumenhold","account":"data-encryption-key",)";
  const std::string cases[] = {
      R"({"entries":[7]})",
      R"({"entries":[null]})",
      R"({"entries":[{"service":1,"account":"data-encryption-key","secret":")" + key + "\"}]}",
      head + R"("secret":")" + key.substr(0, 29),
  };
  for (const auto& text : cases) {
    TempHome home;
    write_file(home.local() / "com.lumenhold.desktop/credentials.json", text);
    ServedProgram program;
    ASSERT_TRUE(program.started());
    const ReadyLine ready = parse_ready_line(program.first_line());
    ASSERT_NE(ready.port, 0) << text;
    // Reading the paths loads the master key.
    const auto paths = settled_app_paths(ready.port, ready.token);
    EXPECT_EQ(paths.status, 200) << text;
    EXPECT_NE(paths.body.find("\"keyStorage\""), std::string::npos) << text;
    EXPECT_EQ(program.stop_with(SIGTERM), 0) << text;
    const std::string log = read_file(home.data_dir() / "logs" / "lumenhold.log");
    for (std::size_t i = 0; i + 4 <= key.size(); ++i)
      ASSERT_EQ(log.find(key.substr(i, 4)), std::string::npos) << text << "\n" << log;
  }
}

TEST(ServeProgramTest, HeadlessStartMapsNoWindowToolkit) {
  TempHome home;
  ServedProgram program;
  ASSERT_TRUE(program.started());
  ASSERT_FALSE(program.first_line().empty());
  const std::string maps = read_file("/proc/" + std::to_string(program.pid()) + "/maps");
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps were read";
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                              "libayatana-appindicator", "libX11"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

// The program's options are answered before anything starts: no data folder,
// no address line, no server.
TEST(ServeProgramTest, OptionsAreAnsweredBeforeAnythingStarts) {
  TempHome home;
  const std::string usage_start = "Usage: lumenhold [lumenhold://LINK]\n";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out_start;  // "" : nothing on standard output
    std::string err_start;  // "" : nothing on standard error
  } cases[] = {
      {{"--help"}, 0, usage_start, ""},
      {{"-h"}, 0, usage_start, ""},
      {{"--version"}, 0, std::string("lumenhold ") + LH_TEST_VERSION + "\n", ""},
      {{"lumenhold://v1/import?resource=provider", "--version"},
       0,
       std::string("lumenhold ") + LH_TEST_VERSION + "\n",
       ""},
      {{"--bogus"}, 2, "", "lumenhold: unknown option --bogus\n\n" + usage_start},
      {{"-x", "--help"}, 2, "", "lumenhold: unknown option -x\n\n" + usage_start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> argv{LH_PROGRAM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto ran = platform::run_captured(argv, {{"LUMENHOLD_SERVE", "127.0.0.1:0"}}, kEventDeadline);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_status, c.exit);
    if (c.out_start.empty()) {
      EXPECT_EQ(ran->out, "");
    } else {
      EXPECT_EQ(ran->out.rfind(c.out_start, 0), 0u) << ran->out;
    }
    if (c.err_start.empty()) {
      EXPECT_EQ(ran->err, "");
    } else {
      EXPECT_EQ(ran->err.rfind(c.err_start, 0), 0u) << ran->err;
    }
    if (c.args.front() == "--help") {
      for (const char* name : {"LUMENHOLD_SERVE ", "LUMENHOLD_SERVE_TOKEN", "--version"})
        EXPECT_NE(ran->out.find(name), std::string::npos) << name;
      // A terminal's width: no line past 80 columns.
      std::size_t start = 0;
      for (std::size_t end; (end = ran->out.find('\n', start)) != std::string::npos;
           start = end + 1)
        EXPECT_LE(end - start, 80u) << ran->out.substr(start, end - start);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

// A fixed token opens every command: the program keeps it to itself. The
// scheme registration's xdg-mime, started at the first start, sees no trace
// of it, nor does the program's own /proc environment hold it any more.
TEST(ServeProgramTest, AFixedTokenReachesNoChild) {
  TempHome home;
  const std::filesystem::path bin = home.root() / "seen-bin";
  const std::filesystem::path seen = home.root() / "xdg-mime.env";
  write_file(bin / "xdg-mime", "#!/bin/sh\nenv > '" + seen.string() + ".tmp' && mv '" +
                                   seen.string() + ".tmp' '" + seen.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
  const char* path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  const std::string fixed(64, 'c');
  ServedProgram program(0, {}, {"/usr/bin/env", "LUMENHOLD_SERVE_TOKEN=" + fixed});
  ASSERT_TRUE(program.started());
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  EXPECT_EQ(ready.token, fixed);
  EXPECT_EQ(invoke(ready.port, fixed, "get_app_settings").status, 200);

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(seen); }))
      << "xdg-mime was not started";
  const std::string child_env = read_file(seen);
  EXPECT_NE(child_env.find("HOME="), std::string::npos) << child_env;
  EXPECT_EQ(child_env.find("LUMENHOLD_SERVE_TOKEN"), std::string::npos) << child_env;
  EXPECT_EQ(child_env.find(fixed), std::string::npos) << child_env;
  const std::string own = read_file("/proc/" + std::to_string(program.pid()) + "/environ");
  EXPECT_NE(own.find("HOME="), std::string::npos);
  EXPECT_EQ(own.find(fixed), std::string::npos);
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

bool maps_name(pid_t pid, const std::string& library) {
  return read_file("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

// The start maps no libsecret (nor the GLib it brings): it is loaded when a
// feature first needs it, and the feature works through it. No libcurl is
// mapped, not even once an HTTP feature has run.
TEST(ServeProgramTest, LibsecretIsLoadedOnFirstUseAndLibcurlNever) {
  TempHome home;
  ::setenv("LUMENHOLD_DOWNLOAD_PAGE_URL", "http://127.0.0.1:9", 1);
  ServedProgram program;
  ::unsetenv("LUMENHOLD_DOWNLOAD_PAGE_URL");
  ASSERT_TRUE(program.started());
  const std::string line = program.first_line();
  const ReadyLine ready = parse_ready_line(line);
  ASSERT_NE(ready.port, 0) << line;
  ASSERT_TRUE(maps_name(program.pid(), "libc.so")) << "the maps were read";
  for (const char* library : {"libcurl", "libsecret", "libglib-2.0", "libgio-2.0", "libnghttp2"})
    EXPECT_FALSE(maps_name(program.pid(), library)) << library;

  // Nothing listens on port 9: the failure is said by its kind.
  const auto update = invoke(ready.port, ready.token, "check_app_update");
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(update.body.rfind(R"({"ok":false,"error":"下载页请求失败: )", 0), 0u) << update.body;
  EXPECT_NE(update.body.find("无法连接服务器：请检查地址和端口"), std::string::npos) << update.body;
  EXPECT_FALSE(maps_name(program.pid(), "libcurl"));

  // Reading the paths loads the master key: the Secret Service is asked first.
  const auto paths = settled_app_paths(ready.port, ready.token);
  EXPECT_NE(paths.body.find(R"("keyStorage":"keyFile")"), std::string::npos) << paths.body;
  EXPECT_TRUE(maps_name(program.pid(), "libsecret-1.so.0"));
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

// Where a library is opened from, or "" when it is not there.
std::string library_file(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return "";
  link_map* map = nullptr;
  std::string path;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  ::dlclose(handle);
  return path;
}

// With libsecret unreadable (an empty file over it, in a mount namespace of
// the program's own) it still starts: the HTTP features work as ever and the
// master key goes to the key file.
TEST(ServeProgramTest, WithoutLibsecretItStartsAndSaysWhy) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace for this user";
  const std::string secret = library_file("libsecret-1.so.0");
  ASSERT_FALSE(secret.empty());
  TempHome home;
  ::setenv("LUMENHOLD_DOWNLOAD_PAGE_URL", "http://127.0.0.1:9", 1);
  ServedProgram program(
      0, {secret},
      {"/usr/bin/unshare", "-m", "sh", "-c", R"(mount --bind /dev/null "$1" && exec "$0")"});
  ::unsetenv("LUMENHOLD_DOWNLOAD_PAGE_URL");
  ASSERT_TRUE(program.started());
  const std::string line = program.first_line();
  const ReadyLine ready = parse_ready_line(line);
  ASSERT_NE(ready.port, 0) << line;

  const auto update = invoke(ready.port, ready.token, "check_app_update");
  EXPECT_NE(update.body.find("无法连接服务器：请检查地址和端口"), std::string::npos) << update.body;
  const auto paths = settled_app_paths(ready.port, ready.token);
  EXPECT_NE(paths.body.find(R"("keyStorage":"keyFile")"), std::string::npos) << paths.body;
  EXPECT_EQ(invoke(ready.port, ready.token, "get_app_settings").status, 200);
  EXPECT_EQ(program.stop_with(SIGTERM), 0);

  const std::string log = read_file(home.data_dir() / "logs" / "lumenhold.log");
  EXPECT_NE(log.find("[secret] 系统凭据库不可用（无法加载共享库 libsecret-1.so.0: "),
            std::string::npos)
      << log;
}

// "[[[…1…]]]" with `depth` brackets.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// The port and token of the ready line, or nothing.
std::optional<std::pair<std::uint16_t, std::string>> ready_address(ServedProgram& program) {
  const std::string line = program.first_line();
  std::smatch m;
  if (!std::regex_match(line, m,
                        std::regex(R"(Lumenhold UI: http://127\.0\.0\.1:(\d+)/#token=(\w+))")))
    return std::nullopt;
  return std::make_pair(static_cast<std::uint16_t>(std::stoi(m[1])), m[2].str());
}

TEST(ServeProgramTest, JsonNestedSixtyThousandDeepIsACleanErrorEverywhere) {
  TempHome home;
  const std::string deep = nested_arrays(60000);
  ServedProgram program;
  ASSERT_TRUE(program.started());
  const auto address = ready_address(program);
  ASSERT_TRUE(address);
  const auto [port, token] = *address;
  const std::string settings_ok = invoke(port, token, "get_app_settings").body;
  ASSERT_EQ(settings_ok.rfind(R"({"ok":true,)", 0), 0u) << settings_ok;

  // A request body: refused with where the parse stopped.
  const std::pair<std::string, const char*> bodies[] = {{deep, "513"},
                                                        {R"({"name":)" + deep + "}", "520"}};
  for (const auto& [body, column] : bodies) {
    EXPECT_EQ(
        invoke(port, token, "add_profile", body).body,
        std::string(
            R"({"ok":false,"error":"invalid args for command `add_profile`: the body is not JSON: recursion limit exceeded at line 1 column )") +
            column + "\"}");
    EXPECT_EQ(invoke(port, token, "get_app_settings").body, settings_ok);
  }

  // Another tool's file: the switch stops before writing anything.
  const auto added =
      invoke(port, token, "add_profile",
             R"({"name":"p","apiKey":"sk-deep-0001","baseUrl":"https://a.example"})");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(added.body, id, std::regex(R"re("id":"([^"]+)")re"))) << added.body;
  const auto claude_settings = home.home() / ".claude" / "settings.json";
  const std::string tool_text = R"({"env":)" + deep + "}";
  write_file(claude_settings, tool_text);
  const std::string switched =
      invoke(port, token, "switch_profile", R"({"id":")" + id[1].str() + R"("})").body;
  EXPECT_NE(switched.find("解析配置 " + claude_settings.string() +
                          " 失败，未覆盖原文件: recursion limit exceeded at line 1 column 519"),
            std::string::npos)
      << switched;
  EXPECT_EQ(switched.rfind(R"({"ok":false,)", 0), 0u) << switched;
  EXPECT_EQ(read_file(claude_settings), tool_text);

  // A stored file: read as unreadable, logged, kept as it is, and the page told.
  const auto profiles = home.data_dir() / "profiles.json";
  const std::string stored_text = R"({"profiles":)" + deep + "}";
  write_file(profiles, stored_text);
  EXPECT_EQ(invoke(port, token, "get_profiles").body,
            R"({"ok":true,"result":{"profiles":[],"notice":"配置文件 )" + profiles.string() +
                R"( 已损坏，无法读取：列表暂按空列表显示，原文件未改动，下次保存前会另存一份",)"
                R"("noticeEn":"The configuration file )" +
                profiles.string() +
                R"( is damaged and cannot be read: the list shows as empty, the file is left as )"
                R"(it is and kept aside before the next save"}})");
  EXPECT_EQ(read_file(profiles), stored_text);

  EXPECT_EQ(invoke(port, token, "get_app_settings").body, settings_ok);
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
  const std::string log = read_file(home.data_dir() / "logs" / "lumenhold.log");
  EXPECT_NE(log.find(profiles.string()), std::string::npos);
  EXPECT_NE(log.find("recursion limit exceeded at line 1 column 524"), std::string::npos);
}

// A FIFO in place of a file the program reads and does not own: the start
// reaches its ready line, each command that reads the file answers at once
// (nothing writes the FIFO, so a blocking open would never return), and
// SIGTERM still ends the program.
TEST(ServeProgramTest, FifoInPlaceOfAFileItReadsNeverHoldsIt) {
  namespace fs = std::filesystem;
  using Check = std::function<void(std::uint16_t port, const std::string& token)>;
  const auto answers_ok = [](std::vector<std::pair<std::string, std::string>> calls) -> Check {
    return [calls](std::uint16_t port, const std::string& token) {
      for (const auto& [command, args] : calls) {
        const auto answer = invoke(port, token, command, args);
        EXPECT_EQ(answer.body.rfind(R"({"ok":true)", 0), 0u) << command << ": " << answer.body;
      }
    };
  };
  struct Case {
    const char* name;
    std::function<fs::path(const TempHome&)> fifo;
    Check check;
    std::function<void(const TempHome&)> seed = [](const TempHome&) {};
  };
  const std::string grok = R"({"name":"A","apiKey":"xai-a-0001","baseUrl":"https://a.example/v1",)"
                           R"("model":"grok-a"})";
  const Case cases[] = {
      {"environment.d",
       [](const TempHome& h) { return h.roaming() / "environment.d/60-lumenhold.conf"; },
       answers_ok({{"get_status", "{}"}, {"get_grok_status", "{}"}})},
      {"autostart entry",
       [](const TempHome& h) { return h.roaming() / "autostart/lumenhold.desktop"; },
       answers_ok({{"get_app_settings", "{}"}})},
      {"key file",
       [](const TempHome& h) { return h.local() / "com.lumenhold.desktop/credentials.json"; },
       [](std::uint16_t port, const std::string& token) {
         const auto paths = settled_app_paths(port, token);
         EXPECT_NE(paths.body.find(R"("keyStorage":"plainText")"), std::string::npos) << paths.body;
       },
       // A plain key in a store: the start reads the master key to migrate it.
       [](const TempHome& h) {
         write_file(h.data_dir() / "profiles.json",
                    R"({"profiles":[{"id":"p1","name":"A","apiKey":"sk-plain-0001"}]})");
       }},
      {"env.sh", [](const TempHome& h) { return h.roaming() / "lumenhold/env.sh"; },
       [grok](std::uint16_t port, const std::string& token) {
         const std::string id = id_in(invoke(port, token, "add_grok_profile", grok).body);
         ASSERT_FALSE(id.empty());
         const auto switched =
             invoke(port, token, "switch_grok_profile", R"({"id":")" + id + R"("})");
         EXPECT_EQ(switched.body.rfind(R"({"ok":true)", 0), 0u) << switched.body;
       }},
      {"usage cache", [](const TempHome& h) { return h.data_dir() / "usage_scan_cache.json"; },
       answers_ok({{"get_usage_dashboard", "{}"}})},
      {"Claude Code transcript",
       [](const TempHome& h) { return h.home() / ".claude/projects/-work-p/0f1e2d3c.jsonl"; },
       answers_ok({{"get_usage_dashboard", "{}"}, {"list_cli_sessions", "{}"}})},
      {"Codex rollout",
       [](const TempHome& h) {
         return h.home() /
                ".codex/sessions/2026/01/02/"
                "rollout-2026-01-02T03-04-05-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
       },
       answers_ok({{"get_usage_dashboard", "{}"}, {"list_cli_sessions", "{}"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.seed(home);
    const fs::path fifo = c.fifo(home);
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ServedProgram program;
    ASSERT_TRUE(program.started());
    const ReadyLine ready = parse_ready_line(program.first_line());
    ASSERT_NE(ready.port, 0);
    c.check(ready.port, ready.token);
    // Every other command still answers.
    EXPECT_EQ(invoke(ready.port, ready.token, "get_data_dir_info", "{}").status, 200);
    EXPECT_EQ(program.stop_with(SIGTERM), 0);
  }
}

// A keyring that holds every call (its unlock prompt open, say): the start
// does not wait for it, a key the key file's master key made still
// decrypts, a command that needs another master key answers once its wait
// is over and says why it cannot decrypt, SIGTERM ends the program, and no
// second master key is made.
TEST(ServeProgramTest, SilentKeyringHoldsNeitherTheStartNorTheExit) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  TempHome home;
  {
    // A key saved with the key file's master key, as before the keyring came.
    ServedProgram first;
    const ReadyLine ready = parse_ready_line(first.first_line());
    ASSERT_NE(ready.port, 0);
    const auto added = invoke(ready.port, ready.token, "add_profile",
                              R"({"name":"A","apiKey":"sk-a-0001","baseUrl":"https://a.example",)"
                              R"("modelId":"m-a"})");
    ASSERT_EQ(added.body.rfind(R"({"ok":true)", 0), 0u) << added.body;
    const auto other = invoke(ready.port, ready.token, "add_profile",
                              R"({"name":"B","apiKey":"sk-b-0002","baseUrl":"https://b.example",)"
                              R"("modelId":"m-b"})");
    ASSERT_EQ(other.body.rfind(R"({"ok":true)", 0), 0u) << other.body;
    ASSERT_EQ(first.stop_with(SIGTERM), 0);
  }
  {
    // B's key as one encrypted on another machine: no key here opens it.
    const std::filesystem::path store = home.data_dir() / "profiles.json";
    const std::string text = read_file(store);
    const std::regex b_key(R"(("name":\s*"B",\s*"apiKey":\s*")enc:v1:[^"]*")");
    const std::string elsewhere = "$1enc:v1:" + std::string(56, 'e') + "\"";
    const std::string edited = std::regex_replace(text, b_key, elsewhere);
    ASSERT_NE(edited, text) << text;
    write_file(store, edited);
  }
  const auto key_file = home.local() / "com.lumenhold.desktop/credentials.json";
  const std::string master = read_file(key_file);
  ASSERT_FALSE(master.empty());

  PrivateSessionBus bus(home.root());
  ASSERT_TRUE(bus.serves_keyring()) << "the bus or its silent keyring did not start";

  ServedProgram program;
  const auto started = std::chrono::steady_clock::now();
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  // A start that waited would wait out D-Bus's 25 s for each call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  const auto listed = invoke(ready.port, ready.token, "get_profiles", "{}");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(R"("apiKey":"sk-a-0001")"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find("sk-b-0002"), std::string::npos) << listed.body;
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
  {
    // SIGTERM while the start's own steps still wait for the keyring.
    ServedProgram again;
    ASSERT_NE(parse_ready_line(again.first_line()).port, 0);
    EXPECT_EQ(again.stop_with(SIGTERM), 0);
  }

  const std::string log = read_file(home.data_dir() / "logs" / "lumenhold.log");
  EXPECT_NE(log.find("系统凭据库没有及时响应（可能正在等待解锁），无法解密本机保存的 API Key"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(key_file), master);
}

}  // namespace
}  // namespace lumenhold::testing
