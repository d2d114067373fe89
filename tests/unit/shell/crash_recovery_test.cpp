// build/lumenhold killed (SIGKILL through its test seam) in the middle of a
// switch or a prompt activation, then started again: the journal puts every
// file back and the page is told once; a rollback that cannot be written is
// tried again at the start after.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "unit/shell/http_test_client.h"
#include "unit/shell/served_program.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"
#include "unit/support/write_limit.h"

namespace lumenhold::testing {
namespace {

// Every file under HOME outside the data directory (the tools' files, the
// user environment, the key file): its mode and bytes. The URL-scheme files
// are left out: xdg-mime rewrites them at every start, in its own way.
std::map<std::string, std::string> files_outside_data_dir(const TempHome& home) {
  std::map<std::string, std::string> out;
  namespace fs = std::filesystem;
  const fs::path data = home.data_dir();
  for (const auto& e : fs::recursive_directory_iterator(home.home())) {
    const fs::path& p = e.path();
    if (!e.is_regular_file() ||
        std::mismatch(data.begin(), data.end(), p.begin(), p.end()).first == data.end() ||
        p.filename().string().rfind("mimeapps.list", 0) == 0)
      continue;
    const auto mode = static_cast<unsigned>(fs::status(p).permissions());
    out[p.string()] = std::to_string(mode) + ":" + read_file(p);
  }
  return out;
}

std::vector<std::string> temporary_files(const TempHome& home) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.home()))
    if (e.path().filename().string().find(".tmp-") != std::string::npos)
      out.push_back(e.path().string());
  return out;
}

// The profile object with the id in a list answer.
std::string profile_in(const std::string& answer, const std::string& id) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex(R"(\{[^{}]*"id":")" + id + R"("[^{}]*\})")))
    return "";
  return m[0];
}

struct CrashCase {
  const char* tool;
  const char* add_command;
  const char* list_command;
  const char* switch_command;
  std::string first;   // add arguments of the profile active before
  std::string second;  // of the one the killed switch goes to
  std::vector<const char*> steps;
  std::function<void(const TempHome&)> seed;
};

// GoogleTest's output shows a case as its tool, not as its bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.tool; }

// A switch killed (SIGKILL through the test seam) at each of its steps, then
// a restart: everything outside the data directory byte for byte as before
// the switch, the first profile still the active one, no temporary file, and
// the page told once.
void expect_crash_recovery(const CrashCase& c) {
  for (const char* step : c.steps) {
    SCOPED_TRACE(std::string(c.tool) + " killed at " + step);
    TempHome home;
    c.seed(home);
    std::string first_id, second_id;
    {
      ServedProgram program;
      const ReadyLine ready = parse_ready_line(program.first_line());
      ASSERT_NE(ready.port, 0);
      const std::string first_added = invoke(ready.port, ready.token, c.add_command, c.first).body;
      const std::string second_added =
          invoke(ready.port, ready.token, c.add_command, c.second).body;
      first_id = id_in(first_added);
      second_id = id_in(second_added);
      ASSERT_FALSE(first_id.empty() || second_id.empty()) << first_added << second_added;
      const auto switched =
          invoke(ready.port, ready.token, c.switch_command, R"({"id":")" + first_id + R"("})");
      ASSERT_EQ(switched.body.rfind(R"({"ok":true)", 0), 0u) << switched.body;
      ASSERT_EQ(program.stop_with(SIGTERM), 0);
    }
    const auto before = files_outside_data_dir(home);

    ::setenv("LUMENHOLD_TEST_CRASH_AT", step, 1);
    ServedProgram killed;
    ::unsetenv("LUMENHOLD_TEST_CRASH_AT");
    const ReadyLine ready = parse_ready_line(killed.first_line());
    ASSERT_NE(ready.port, 0);
    invoke(ready.port, ready.token, c.switch_command, R"({"id":")" + second_id + R"("})");
    ASSERT_EQ(killed.wait_for_exit(), 128 + SIGKILL);

    ServedProgram restarted;
    const ReadyLine again = parse_ready_line(restarted.first_line());
    ASSERT_NE(again.port, 0);
    EXPECT_EQ(files_outside_data_dir(home), before);
    EXPECT_EQ(temporary_files(home), std::vector<std::string>{});
    const std::string listed = invoke(again.port, again.token, c.list_command).body;
    EXPECT_NE(profile_in(listed, first_id).find(R"("isActive":true)"), std::string::npos) << listed;
    EXPECT_NE(profile_in(listed, second_id).find(R"("isActive":false)"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("程序意外中断，已恢复到切换前的配置"), std::string::npos) << listed;
    // Told once.
    EXPECT_EQ(invoke(again.port, again.token, c.list_command).body.find("\"notice\""),
              std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(home.data_dir()))
      EXPECT_NE(e.path().filename().string().rfind("switch-journal-", 0), 0u) << e.path();
    EXPECT_EQ(restarted.stop_with(SIGTERM), 0);
  }
}

// Every tool's switch keeps the same journal: a kill at any of its steps
// leaves the tool's files as they were, the first profile active and the page
// told once.
const CrashCase kSwitchCases[] = {
    {"claude",
     "add_profile",
     "get_profiles",
     "switch_profile",
     R"({"name":"A","apiKey":"sk-a-0001","baseUrl":"https://a.example","modelId":"m-a"})",
     R"({"name":"B","apiKey":"sk-b-0002","baseUrl":"https://b.example","modelId":"m-b"})",
     {"journal", "write-1", "write-2", "written", "store"},
     [](const TempHome& home) {
       write_file(home.home() / ".claude/settings.json", R"({"theme":"dark","env":{"X":"1"}})");
       write_file(home.home() / ".claude.json", R"({"projects":{"/w":{}}})");
       write_file(home.roaming() / "Code/User/settings.json", R"({"editor.fontSize":14})");
     }},
    {"codex",
     "add_codex_profile",
     "get_codex_profiles",
     "switch_codex_profile",
     R"({"name":"A","apiKey":"sk-a-0001","baseUrl":"https://a.example/v1"})",
     R"({"name":"B","apiKey":"sk-b-0002","baseUrl":"https://b.example/v1",)"
     R"("imageApiKey":"sk-img-0003","imageBaseUrl":"https://img.example/v1"})",
     {"journal", "write-1", "write-2", "write-3", "write-4", "write-5", "written", "store"},
     [](const TempHome& home) {
       write_file(home.home() / ".codex/config.toml",
                  "model = \"o3\"\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n");
       write_file(home.home() / ".codex/auth.json",
                  R"({"tokens":{"refresh_token":"rt-1"},"OPENAI_API_KEY":null})");
       write_file(home.home() / ".codex/AGENTS.md", "Be brief.\n");
     }},
    {"gemini",
     "add_gemini_profile",
     "get_gemini_profiles",
     "switch_gemini_profile",
     R"({"name":"A","apiKey":"gk-a-0001","baseUrl":"https://a.example","model":"gemini-a"})",
     R"({"name":"B","apiKey":"gk-b-0002","baseUrl":"https://b.example","model":"gemini-b"})",
     {"journal", "write-1", "written", "store"},
     [](const TempHome& home) {
       write_file(home.home() / ".gemini/settings.json", R"({"theme":"Dracula"})");
     }},
    {"grok",
     "add_grok_profile",
     "get_grok_profiles",
     "switch_grok_profile",
     R"({"name":"A","apiKey":"xai-a-0001","baseUrl":"https://a.example/v1","model":"grok-a"})",
     R"({"name":"B","apiKey":"xai-b-0002","baseUrl":"https://b.example/v1","model":"grok-b"})",
     {"journal", "write-1", "written", "store"},
     [](const TempHome& home) {
       write_file(home.home() / ".grok/config.toml", "# mine\ntheme = \"dark\"\n");
     }},
    {"opencode",
     "add_opencode_profile",
     "get_opencode_profiles",
     "switch_opencode_profile",
     R"({"name":"A","apiKey":"oc-a-0001","baseUrl":"https://a.example/v1","model":"m-a"})",
     R"({"name":"B","apiKey":"oc-b-0002","baseUrl":"https://b.example/v1","model":"m-b"})",
     {"journal", "write-1", "written", "store"},
     [](const TempHome& home) {
       write_file(home.roaming() / "opencode/opencode.json", R"({"theme":"tokyonight"})");
     }},
    {"claude_desktop",
     "add_claude_desktop_profile",
     "get_claude_desktop_profiles",
     "switch_claude_desktop_profile",
     R"({"input":{"name":"A","apiKey":"sk-a-0001","baseUrl":"https://a.example",)"
     R"("connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-sonnet-4-5"}})",
     R"({"input":{"name":"B","apiKey":"sk-b-0002","baseUrl":"https://b.example",)"
     R"("connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-opus-4-1"}})",
     {"journal", "write-1", "written", "store"},
     [](const TempHome& home) {
       write_file(home.roaming() / "Claude/claude_desktop_config.json",
                  R"({"mcpServers":{"x":{"command":"x"}}})");
     }},
};

// One case a tool, so that each keeps its own name, time limit and run alone.
class SwitchCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(SwitchCrashTest, KilledAtEachStep) { expect_crash_recovery(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EachTool, SwitchCrashTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.tool); });

// A prompt activation is journaled as a switch is: killed at each step, the
// next start puts every live file and the presets back as they were before
// it, and the page is told once.
TEST(CrashRecoveryTest, PromptActivationKilledAtEachStep) {
  for (const char* step : {"journal", "write-1", "write-2", "write-3", "write-4", "store"}) {
    SCOPED_TRACE(std::string("prompt activation killed at ") + step);
    TempHome home;
    write_file(home.home() / ".claude/CLAUDE.md", "my rules\n");
    write_file(home.home() / ".codex/AGENTS.md", "Be brief.\n");
    std::string first_id, second_id;
    const std::string all_apps = R"("apps":{"claude":true,"codex":true,"gemini":true})";
    {
      ServedProgram program;
      const ReadyLine ready = parse_ready_line(program.first_line());
      ASSERT_NE(ready.port, 0);
      first_id = id_in(invoke(ready.port, ready.token, "save_prompt_preset",
                              R"({"name":"A","content":"a-text",)" + all_apps + "}")
                           .body);
      const std::string second = invoke(ready.port, ready.token, "save_prompt_preset",
                                        R"({"name":"B","content":"b-text",)" + all_apps + "}")
                                     .body;
      std::smatch last;
      ASSERT_TRUE(std::regex_search(second, last, std::regex(R"re(.*"id":"([^"]+)")re")));
      second_id = last[1];
      ASSERT_FALSE(first_id.empty() || second_id.empty() || first_id == second_id) << second;
      const auto activated = invoke(ready.port, ready.token, "activate_prompt_preset",
                                    R"({"id":")" + first_id + "\"}");
      ASSERT_EQ(activated.body.rfind(R"({"ok":true)", 0), 0u) << activated.body;
      ASSERT_EQ(program.stop_with(SIGTERM), 0);
    }
    const auto before = files_outside_data_dir(home);
    const std::string presets_before = read_file(home.data_dir() / "prompt_presets.json");

    ::setenv("LUMENHOLD_TEST_CRASH_AT", step, 1);
    ServedProgram killed;
    ::unsetenv("LUMENHOLD_TEST_CRASH_AT");
    const ReadyLine ready = parse_ready_line(killed.first_line());
    ASSERT_NE(ready.port, 0);
    invoke(ready.port, ready.token, "activate_prompt_preset", R"({"id":")" + second_id + "\"}");
    ASSERT_EQ(killed.wait_for_exit(), 128 + SIGKILL);

    ServedProgram restarted;
    const ReadyLine again = parse_ready_line(restarted.first_line());
    ASSERT_NE(again.port, 0);
    EXPECT_EQ(files_outside_data_dir(home), before);
    EXPECT_EQ(read_file(home.home() / ".claude/CLAUDE.md"), "a-text");
    EXPECT_EQ(read_file(home.data_dir() / "prompt_presets.json"), presets_before);
    EXPECT_EQ(temporary_files(home), std::vector<std::string>{});
    const std::string listed = invoke(again.port, again.token, "get_prompt_presets").body;
    EXPECT_NE(listed.find(R"("activeId":")" + first_id + "\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("上次启用提示词预设时程序意外中断，已恢复到之前的文件"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("The program stopped during the last prompt preset activation"),
              std::string::npos)
        << listed;
    EXPECT_EQ(invoke(again.port, again.token, "get_prompt_presets").body.find("\"notice\""),
              std::string::npos)
        << "told once";
    for (const auto& e : std::filesystem::directory_iterator(home.data_dir()))
      EXPECT_NE(e.path().filename().string().rfind("switch-journal-", 0), 0u) << e.path();
    EXPECT_EQ(restarted.stop_with(SIGTERM), 0);
  }
}

// A Codex switch killed once it wrote auth.json, then a start that cannot
// write ~/.codex (the file replaced through a name too long, or a full
// disk): the page hears that nothing was put back and where the files from
// before are, the journal stays, and the next start, the folder writable
// again, puts them back.
TEST(CrashRecoveryTest, ARollbackThatCannotBeWrittenIsTriedAgainAtTheNextStart) {
  enum class Trouble { kUnwritable, kFull };
  for (const Trouble trouble : {Trouble::kUnwritable, Trouble::kFull}) {
    SCOPED_TRACE(trouble == Trouble::kUnwritable ? "auth.json cannot be replaced" : "disk full");
    TempHome home;
    const std::filesystem::path auth = home.home() / ".codex/auth.json";
    write_file(home.home() / ".codex/config.toml", "model = \"o3\"\n");
    write_file(auth, R"({"tokens":{"refresh_token":"rt-1"},"OPENAI_API_KEY":null})");
    std::string first_id, second_id;
    {
      ServedProgram program;
      const ReadyLine ready = parse_ready_line(program.first_line());
      ASSERT_NE(ready.port, 0);
      first_id =
          id_in(invoke(ready.port, ready.token, "add_codex_profile",
                       R"({"name":"A","apiKey":"sk-a-0001","baseUrl":"https://a.example/v1"})")
                    .body);
      second_id =
          id_in(invoke(ready.port, ready.token, "add_codex_profile",
                       R"({"name":"B","apiKey":"sk-b-0002","baseUrl":"https://b.example/v1"})")
                    .body);
      ASSERT_FALSE(first_id.empty() || second_id.empty());
      const auto switched = invoke(ready.port, ready.token, "switch_codex_profile",
                                   R"({"id":")" + first_id + R"("})");
      ASSERT_EQ(switched.body.rfind(R"({"ok":true)", 0), 0u) << switched.body;
      ASSERT_EQ(program.stop_with(SIGTERM), 0);
    }
    const auto before = files_outside_data_dir(home);

    // Killed before config.toml, with auth.json holding B's key.
    ::setenv("LUMENHOLD_TEST_CRASH_AT", "write-2", 1);
    {
      ServedProgram killed;
      ::unsetenv("LUMENHOLD_TEST_CRASH_AT");
      const ReadyLine ready = parse_ready_line(killed.first_line());
      ASSERT_NE(ready.port, 0);
      invoke(ready.port, ready.token, "switch_codex_profile", R"({"id":")" + second_id + R"("})");
      ASSERT_EQ(killed.wait_for_exit(), 128 + SIGKILL);
    }
    const std::string switched_auth = read_file(auth);
    ASSERT_NE(switched_auth.find("sk-b-0002"), std::string::npos) << switched_auth;
    const std::filesystem::path journal = home.data_dir() / "switch-journal-codex_profiles.jsonl";
    ASSERT_TRUE(std::filesystem::exists(journal));

    {
      std::optional<ScopedWriteLimit> full;
      if (trouble == Trouble::kUnwritable)
        make_unwritable(auth);
      else
        full.emplace(16);
      ServedProgram stuck;
      full.reset();
      const ReadyLine ready = parse_ready_line(stuck.first_line());
      ASSERT_NE(ready.port, 0);
      const std::string listed = invoke(ready.port, ready.token, "get_codex_profiles").body;
      EXPECT_NE(listed.find("上次切换 Codex 配置时程序意外中断，切换前的配置未能恢复"),
                std::string::npos)
          << listed;
      EXPECT_EQ(listed.find("已恢复到切换前的配置"), std::string::npos) << listed;
      EXPECT_NE(listed.find(auth.string() + ": "), std::string::npos) << listed;
      EXPECT_NE(
          listed.find("之前的文件保存在日志 " + journal.string() + " 中，程序下次启动时会再次恢复"),
          std::string::npos)
          << listed;
      EXPECT_NE(listed.find("could not be put back"), std::string::npos) << listed;
      EXPECT_TRUE(std::filesystem::exists(journal));
      EXPECT_EQ(read_file(auth), switched_auth);
      EXPECT_EQ(stuck.stop_with(SIGTERM), 0);
    }
    if (trouble == Trouble::kUnwritable) make_writable_again(auth);

    ServedProgram restarted;
    const ReadyLine again = parse_ready_line(restarted.first_line());
    ASSERT_NE(again.port, 0);
    EXPECT_EQ(files_outside_data_dir(home), before);
    EXPECT_FALSE(std::filesystem::exists(journal));
    const std::string listed = invoke(again.port, again.token, "get_codex_profiles").body;
    EXPECT_NE(listed.find("程序意外中断，已恢复到切换前的配置"), std::string::npos) << listed;
    EXPECT_NE(profile_in(listed, first_id).find(R"("isActive":true)"), std::string::npos) << listed;
    EXPECT_NE(profile_in(listed, second_id).find(R"("isActive":false)"), std::string::npos)
        << listed;
    EXPECT_EQ(restarted.stop_with(SIGTERM), 0);
  }
}

// A journal the start cannot read undoes nothing: the tool's page says so
// once, and the journal is kept in backups/.
TEST(CrashRecoveryTest, AnUnreadableJournalIsToldOnceOnTheToolsPage) {
  TempHome home;
  write_file(home.data_dir() / "switch-journal-codex_profiles.jsonl", "{\"store\":\"codex_pro");
  ServedProgram program;
  const ReadyLine ready = parse_ready_line(program.first_line());
  ASSERT_NE(ready.port, 0);
  const std::string listed = invoke(ready.port, ready.token, "get_codex_profiles").body;
  EXPECT_NE(listed.find("上次切换 Codex 配置时程序意外中断，但切换日志 "
                        "switch-journal-codex_profiles.jsonl 无法读取（切换日志无法解析），"
                        "未能撤销那次切换"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("so that switch could not be undone"), std::string::npos) << listed;
  EXPECT_EQ(invoke(ready.port, ready.token, "get_codex_profiles").body.find("\"notice\""),
            std::string::npos)
      << "told once";
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir() / "backups"))
    kept = kept || e.path().filename().string().rfind(
                       "switch-journal-codex_profiles.jsonl.unreadable-", 0) == 0;
  EXPECT_TRUE(kept);
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

}  // namespace
}  // namespace lumenhold::testing
