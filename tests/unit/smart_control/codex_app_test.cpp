#include "smart_control/codex_app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "smart_control/cdp.h"
#include "smart_control/delivery.h"
#include "unit/smart_control/delivery_test_support.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/waits.h"

namespace lumenhold::smart_control {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

using testing::eventually;

TEST_F(DeliveryTest, TheAppProcessChoice) {
  const fs::path root = home_.root() / "procs";
  // Creates the file as well as its path, because a listed path counts only if a regular file is
  // there; the malformed cases below include a folder and a missing file.
  auto file = [&](const std::string& rel) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    write_file(p, "");
    return p.string();
  };
  const std::string chatgpt = file("Programs/ChatGPT/ChatGPT");
  const std::string store = file("WindowsApps/OpenAI.Codex_1.0_x64/app/Codex");
  const std::string plain_a = file("opt/A/Codex");
  const std::string plain_b = file("opt/B/codex.exe");
  const std::string classic = file("Classic/ChatGPT.exe");
  const std::string in_resources = file("opt/C/resources/codex");
  const std::string in_bin = file("usr/bin/codex");
  const std::string in_vscode = file("home/.vscode/ext/OpenAI.Codex/codex");
  fs::create_directories(root / "folder/Codex");
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::uint32_t> pid;
  };
  for (const Case& c : {
           // The store build wins although it is listed second, and the carriage return after the
           // first path does no harm.
           Case{"store build first", "1200\t" + chatgpt + "\r\n900\t" + store + "\n", 900},
           Case{"equal ranks keep list order", "5\t" + plain_a + "\n6\t" + plain_b + "\n", 5},
           Case{"classic loses to plain", "7\t" + classic + "\n8\t" + plain_b + "\n", 8},
           Case{"excluded folders never",
                "1\t" + in_resources + "\n2\t" + in_bin + "\n3\t" + in_vscode + "\n", std::nullopt},
           Case{"malformed lines",
                "x\t" + plain_a + "\n9 " + plain_a + "\n10\t" + (root / "folder/Codex").string() +
                    "\n11\t" + (root / "gone/Codex").string() + "\n",
                std::nullopt},
           Case{"a plus sign and spaces", "  +12 \t " + plain_a + "  \n", 12},
       }) {
    auto chosen = choose_codex_app_process(c.list);
    // Stops the test on a mismatch, so c.pid is known to hold a value wherever it is dereferenced
    // below.
    ASSERT_EQ(chosen.has_value(), c.pid.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->pid, *c.pid) << c.name;
    }
  }
  // The table above checks only who wins; these two pin the rank numbers themselves.
  EXPECT_EQ(codex_app_path_rank(chatgpt), 1);
  EXPECT_EQ(codex_app_path_rank(classic), 11);
}

TEST(PortOwnership, OnlyTheListeningProcessTreeOwnsAPort) {
  testing::LoopbackHttpServer server(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection&) {});
  const auto port = static_cast<std::uint16_t>(server.port());
  // The server listens inside the test process, so its own pid owns the port. A child of that
  // process does not, and a port nobody listens on belongs to no one.
  EXPECT_TRUE(port_owned_by_process_tree(port, static_cast<std::uint32_t>(::getpid())));
  auto other = platform::PipedChild::start({"sleep", "30"}, {});
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(port_owned_by_process_tree(port, static_cast<std::uint32_t>(other->pid())));
  EXPECT_FALSE(port_owned_by_process_tree(testing::free_loopback_port(),
                                          static_cast<std::uint32_t>(::getpid())));
}

// The stand-in app copied as "Codex" into a folder of its own.
class StandIn : public DeliveryTest {
 protected:
  // The private bin folder comes first on PATH so that the recording xdg-open is found before a
  // real one. Restarting stays disallowed until a test sets the variable itself.
  StandIn()
      : dir_env_("STANDIN_DIR", (home_.root() / "seen").c_str()),
        restart_env_("LUMENHOLD_CODEX_APP_RESTART", nullptr),
        path_env_("PATH", ((home_.root() / "bin").string() + ":/usr/bin:/bin").c_str()) {
    fs::create_directories(home_.root() / "seen");
    fs::create_directories(home_.root() / "Apps/Codex");
    fs::create_directories(home_.root() / "bin");
    // Copied rather than run in place, because the app is recognised by the path and file name of
    // its executable.
    fs::copy_file(LH_STANDIN_PATH, app_path());
    // The thread link goes to a recording opener instead of a desktop.
    const fs::path opener = home_.root() / "bin/xdg-open";
    // Appends each argument on a line of its own, so the file shows both what was opened and how
    // often.
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                           (home_.root() / "seen/opened").string() + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    timings_.restart_pause = milliseconds(0);
    apply();
  }
  ~StandIn() override {
    // Handles held by the fixture go first; the loop then kills by recorded pid, which also
    // reaches an app that the code under test restarted and that was never in children_.
    children_.clear();
    // Gone before the next test looks for the app.
    for (const std::string& line : starts()) {
      // stoi stops at the space, so "4242 9222" gives 4242.
      const pid_t pid = std::stoi(line);
      ::kill(pid, SIGKILL);
      eventually([pid] {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        if (!fs::exists(stat)) return true;
        const std::string text = read_file(stat);
        // The state letter stands two characters behind the closing bracket of the process name,
        // as in "4242 (Codex) Z 1". The last bracket is searched because the name may contain
        // brackets itself. A zombie counts as gone: it only waits to be reaped.
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
      });
    }
  }
  fs::path app_path() const { return home_.root() / "Apps/Codex/Codex"; }
  // A file not yet written gives an empty list, so tests can poll for the first line.
  std::vector<std::string> lines(const char* name) const {
    std::vector<std::string> out;
    std::ifstream in(home_.root() / "seen" / name);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> starts() const { return lines("starts"); }
  // Starts the app (with a debugging port unless 0) and waits until it serves.
  void launch(std::uint16_t port) {
    std::vector<std::string> argv{app_path().string()};
    if (port != 0) argv.push_back("--remote-debugging-port=" + std::to_string(port));
    // Counted before the start, so that a line from an earlier launch cannot satisfy the wait
    // below.
    const std::size_t before = starts().size();
    auto child = platform::PipedChild::start(argv, {});
    ASSERT_TRUE(child) << child.error();
    children_.push_back(std::move(*child));
    ASSERT_TRUE(eventually([&] { return starts().size() > before; }));
    if (port != 0) {
      // The start is recorded before the app listens, so the port needs a wait of its own.
      ASSERT_TRUE(eventually([&] { return cdp_port_ready(port, timings_); }));
    }
  }
  std::vector<platform::PipedChild> children_;
  ScopedEnv dir_env_, restart_env_, path_env_;
};

TEST_F(StandIn, FoundOnACandidatePortOrThroughItsCommandLine) {
  const std::uint16_t port = testing::free_loopback_port();
  launch(port);
  EXPECT_NE(codex_app_process_list(false).find("\t" + app_path().string()), std::string::npos);
  EXPECT_NE(codex_app_process_list(true).find("\t" + app_path().string()), std::string::npos);
  // The first candidate has no listener, so the search must go on to the second. With the list
  // emptied further down, the port can come only from the app's command line.
  timings_.candidate_ports = {testing::free_loopback_port(), port};
  apply();
  EXPECT_EQ(ensure_codex_app_debug_port(timings_).value(), port);
  timings_.candidate_ports = {};
  apply();
  EXPECT_EQ(ensure_codex_app_debug_port(timings_).value(), port);
}

TEST_F(StandIn, APortOfAnotherProcessIsNotTheApps) {
  // Answers any request with 200 and an empty object, so the port responds over HTTP but belongs
  // to the test process and not to the app.
  testing::LoopbackHttpServer browser(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
      });
  launch(0);
  timings_.candidate_ports = {static_cast<std::uint16_t>(browser.port())};
  apply();
  EXPECT_EQ(ensure_codex_app_debug_port(timings_).error(),
            "Codex 桌面应用未开启本地调试端口（未允许自动重启）");
  // One start means that the refusal really left the running app alone.
  EXPECT_EQ(starts().size(), 1u);
}

// The fixture only copies the executable; nothing is launched here. An app left over from an
// earlier test would break this, which is why the destructor waits.
TEST_F(StandIn, NoAppRunning) {
  EXPECT_EQ(ensure_codex_app_debug_port(timings_).error(),
            "未找到正在运行的 Codex/ChatGPT 桌面应用，请先打开 ChatGPT 桌面应用（原 Codex "
            "App，2026-07 起已改名）");
}

TEST_F(StandIn, RestartsOnlyWhenAllowedAndOnceForTwoDeliveries) {
  launch(0);
  const std::uint16_t port = testing::free_loopback_port();
  timings_.candidate_ports = {};
  timings_.restart_port = port;
  // No clock functions of the test's own: the restarted app is a real process and needs real time.
  // 500 polls of 20 ms allow about 10 seconds.
  timings_.now = nullptr;
  timings_.sleep = nullptr;
  timings_.restart_poll = milliseconds(20);
  timings_.restart_polls = 500;
  apply();
  ScopedEnv allowed("LUMENHOLD_CODEX_APP_RESTART", "1");
  // Placeholders, as both results need a value before the threads start. Each thread writes only
  // its own one, and they are read after the joins.
  Result<std::uint16_t> a = Err(""), b = Err("");
  std::thread first([&] { a = ensure_codex_app_debug_port(timings_); });
  std::thread second([&] { b = ensure_codex_app_debug_port(timings_); });
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, port);
  EXPECT_EQ(*b, port);
  const auto started = starts();
  // One line from launch(0) and one from the restart; a third would mean that both deliveries had
  // restarted the app. Lines are appended in order, so the second carries the new port.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].substr(started[1].find(' ') + 1), std::to_string(port));
}

class CompatRoute : public StandIn {
 protected:
  // Only picks the port. The app is not launched here, so that each test can first set the
  // variables the app is to inherit.
  CompatRoute() {
    port_ = testing::free_loopback_port();
    timings_.candidate_ports = {port_};
    apply();
  }
  std::uint16_t port_;
};

TEST_F(CompatRoute, SubmitsOnceAndTakesTheReplyFromTheRolloutFile) {
  const fs::path file = rollout("thr-1", {"earlier"});
  ScopedEnv rollout_env("STANDIN_ROLLOUT", file.c_str());
  launch(port_);
  const std::string prompt = "  say \"hi\" \\ and\nbye  ";
  RouteEnd end = desktop_app_route(control_, "thr-1", prompt, session_reply_baseline("thr-1"));
  ASSERT_EQ(end.kind, RouteEnd::Replied) << end.text;
  EXPECT_EQ(end.text, "file answer");
  EXPECT_EQ(lines("prompts"),
            (std::vector<std::string>{R"(const prompt = "say \"hi\" \\ and\nbye")"}));
  // The opener runs detached.
  ASSERT_TRUE(eventually([&] { return !lines("opened").empty(); }));
  EXPECT_EQ(lines("opened"), (std::vector<std::string>{"codex://threads/thr-1"}));
}

TEST_F(CompatRoute, AMissingComposerIsNotDelivered) {
  ScopedEnv mode("STANDIN_INJECT", "nocomposer");
  launch(port_);
  RouteEnd end = desktop_app_route(control_, "thr-1", "hi", 0);
  EXPECT_EQ(end.kind, RouteEnd::NotDelivered);
  EXPECT_EQ(end.text, "未找到 Codex 输入框（页面可能还在加载）");
  EXPECT_EQ(desktop_app_route(control_, "thr-1", "  ", 0).text, "消息内容为空");
  EXPECT_EQ(desktop_app_route(control_, "bad id!", "hi", 0).kind, RouteEnd::NotDelivered);
  EXPECT_EQ(lines("prompts").size(), 1u);
}

TEST_F(CompatRoute, AnotherPageErrorIsCapturedNeverResent) {
  ScopedEnv mode("STANDIN_INJECT", "broken");
  launch(port_);
  // The page shows only the answer to the previous message: not a reply.
  RouteEnd end = desktop_app_route(control_, "no-file", "hi", 0);
  // Failed, not NotDelivered: the page's error leaves open whether the prompt went in, so the
  // route looks for a reply instead of sending again. The thread has no session file and the
  // page's count stays at 1, so both captures come up empty.
  EXPECT_EQ(end.kind, RouteEnd::Failed);
  EXPECT_EQ(end.text,
            "消息已发送到 Codex App，但未能带回回复（page "
            "broke；会话文件与页面抓取均失败：回捞超时：Codex "
            "长时间未完成回复）；请在电脑上查看 Codex 的回答");
  EXPECT_EQ(lines("prompts").size(), 1u);
}

TEST_F(CompatRoute, ThePageGivesANewBlockAsTheReply) {
  ScopedEnv mode("STANDIN_INJECT", "broken");
  ScopedEnv poll("STANDIN_POLL", "new");
  launch(port_);
  // The submission reports an error here too, but a later poll shows count 2 instead of 1, and
  // that new block is taken as the reply.
  RouteEnd end = desktop_app_route(control_, "no-file", "hi", 0);
  ASSERT_EQ(end.kind, RouteEnd::Replied) << end.text;
  EXPECT_EQ(end.text, "new answer");
}

}  // namespace
}  // namespace lumenhold::smart_control
