// build/lumenhold started over a damaged file of its own: it makes the file
// anew, puts the feature it serves back up and says so once.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "unit/shell/http_test_client.h"
#include "unit/shell/served_program.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {
namespace {

// A damaged gateway token no longer leaves the gateway down after a start:
// the restore makes a new one and gives it to Claude Desktop, and the Claude
// Desktop page says so once.
TEST(DamagedOwnFilesTest, ADamagedGatewayTokenIsReplacedAtStartAndToldOnce) {
  TempHome home;
  ::setenv("LUMENHOLD_CLAUDE_PROXY_PORT", "0", 1);
  const auto token_file = home.data_dir() / "claude_desktop_gateway.json";
  // Claude Desktop's library entry, which holds the token it presents.
  auto entry_text = [&] {
    std::string text;
    for (const auto& e :
         std::filesystem::directory_iterator(home.roaming() / "Claude-3p" / "configLibrary"))
      if (e.path().filename() != "_meta.json") text += read_file(e.path());
    return text;
  };
  {
    ServedProgram program;
    const ReadyLine ready = parse_ready_line(program.first_line());
    ASSERT_NE(ready.port, 0);
    const std::string id = id_in(
        invoke(
            ready.port, ready.token, "add_claude_desktop_profile",
            R"({"input":{"name":"G","apiKey":"sk-g-0001","baseUrl":"https://g.example",)"
            R"("connectionMode":"gateway","apiFormat":"anthropic","modelId":"claude-sonnet-4-5"}})")
            .body);
    ASSERT_FALSE(id.empty());
    const auto switched =
        invoke(ready.port, ready.token, "switch_claude_desktop_profile", R"({"id":")" + id + "\"}");
    ASSERT_EQ(switched.body.rfind(R"({"ok":true)", 0), 0u) << switched.body;
    ASSERT_EQ(program.stop_with(SIGTERM), 0);
  }
  const std::string entry_before = entry_text();
  ASSERT_NE(entry_before.find("lhd-"), std::string::npos) << entry_before;
  write_file(token_file, "{\"token\":");

  ServedProgram program;
  const ReadyLine ready = parse_ready_line(program.first_line());
  ::unsetenv("LUMENHOLD_CLAUDE_PROXY_PORT");
  ASSERT_NE(ready.port, 0);
  // The runtime restore runs after the ready line: wait for its notice.
  std::string listed;
  for (const auto until = std::chrono::steady_clock::now() + kEventDeadline;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    listed = invoke(ready.port, ready.token, "get_claude_desktop_profiles").body;
    if (listed.find("\"notice\"") != std::string::npos) break;
  }
  EXPECT_NE(listed.find("Claude Desktop Gateway Token 文件 " + token_file.string() + " 已损坏"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("a new token was made"), std::string::npos) << listed;
  EXPECT_EQ(invoke(ready.port, ready.token, "get_claude_desktop_profiles").body.find("\"notice\""),
            std::string::npos)
      << "told once";
  // The proxy and the gateway's runtime come up beside the start too.
  std::string status;
  for (const auto until = std::chrono::steady_clock::now() + kEventDeadline;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    status = invoke(ready.port, ready.token, "get_claude_desktop_provider_status").body;
    if (status.find(R"("gatewayRunning":true)") != std::string::npos) break;
  }
  EXPECT_NE(status.find(R"("gatewayRunning":true)"), std::string::npos) << status;
  EXPECT_EQ(status.find("运行态尚未恢复"), std::string::npos) << status;
  EXPECT_NE(read_file(token_file).find("enc:v1:"), std::string::npos);
  const std::string entry_after = entry_text();
  EXPECT_NE(entry_after.find("lhd-"), std::string::npos) << entry_after;
  EXPECT_NE(entry_after, entry_before) << "Claude Desktop is given the new token";
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

}  // namespace
}  // namespace lumenhold::testing
